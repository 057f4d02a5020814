#pragma once
// Plain text files as the component reads and writes them: the whole file at once, stored in a
// single-byte code page ("ANSI", by default Windows-1252) and held as UTF-8 in memory. Nothing is
// added or taken away: line ends and a final line break stay as they are.
#include <string>
#include <string_view>

namespace qel {

inline constexpr const char* kDefaultCodePage = "WINDOWS-1252";

// UTF-8 to the code page. A character the code page cannot hold becomes "?", and so does each
// byte that is not valid UTF-8. An unknown code page raises Error 5.
std::string toCodePage(std::string_view utf8, const std::string& codePage = kDefaultCodePage);
// The code page to UTF-8. A byte the code page leaves undefined (0x81, 0x8D, 0x8F, 0x90 and 0x9D
// in Windows-1252) becomes the control character of the same number, as the platform does, and
// toCodePage turns that character back into the byte, so every byte survives a round trip.
std::string fromCodePage(std::string_view bytes, const std::string& codePage = kDefaultCodePage);

// Reads the whole file. A file that starts with the UTF-8 byte order mark is UTF-8 whatever the
// code page (no ANSI text starts so): the mark is dropped and a byte that is not UTF-8 reads as
// the code page would read it. A missing file raises Error 53, a missing folder 76, a folder or
// a file that cannot be read 75; the description names the path. An empty file gives "".
std::string readTextFile(const std::string& path, const std::string& codePage = kDefaultCodePage);
// Text in the code page, or UTF-8 after a byte order mark, as readTextFile reads a file's bytes.
std::string textFromFileBytes(std::string_view bytes, const std::string& codePage);
// True when the name is a code page this system can convert ("WINDOWS-1250", "UTF-8", ...).
bool knownCodePage(const std::string& codePage);
// The file's bytes as they are, with the same errors as readTextFile.
std::string readFileBytes(const std::string& path);
// Writes the whole text, replacing the file atomically (see writeFileAtomically).
void writeTextFile(const std::string& path, std::string_view utf8,
                   const std::string& codePage = kDefaultCodePage);

// Replaces the file's content with `bytes`: writes a temporary file beside it, flushes it to
// disk and renames it over the file. On any failure the temporary file is removed and the old
// file stays as it was; the error is 76 for a missing folder, 75 otherwise. An existing file
// keeps its permissions; a new one gets the usual ones (0666 less the umask). Temporary files
// that killed writers left in the folder ("<file>.tmp<pid>-<n>", the person's own) are removed
// first: those whose process has been gone for ten minutes, and any older than twelve hours.
void writeFileAtomically(const std::string& path, std::string_view bytes);

// True when the path names a regular file (following links).
bool fileExists(const std::string& path);
// Deletes a file: a missing one raises 53, one that cannot be deleted 75.
void deleteFile(const std::string& path);

}  // namespace qel
