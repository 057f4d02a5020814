/*
 * Puts rows that are already deflated into the sheet parts of a finished workbook without
 * inflating them again. Each sheet's XML is cut after its first row, the two ends are deflated on
 * their own, and a libzip source then serves head, row segment and rest as one compressed entry.
 * The segment stays in the caller's file and is read in blocks, so only the small XML around it is
 * held in memory. Since libzip reads its sources when the archive is closed, the descriptor must
 * stay open until spliceSheets() returns.
 */
#include "engine/sheet_splice.h"

#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "library/library_error.h"

namespace qel {

namespace {

constexpr int kLevel = 6;

[[noreturn]] void fail(const std::string& what) {
    throw libraryError(liberr::kWorkbookWrite, "The workbook could not be written: " + what + ".");
}

uint32_t crcOf(const std::string& s) {
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

// The entry's bytes: head, the segment in the file, rest.
struct Entry {
    std::string head, rest;  // deflated
    int fd = -1;
    DeflatedSegment segment;
    uint64_t size = 0;  // text
    uint32_t crc = 0;
    time_t mtime = 0;
    uint64_t at = 0;  // read position in the compressed bytes
    zip_error_t error;

    uint64_t compressed() const { return head.size() + segment.compressedSize + rest.size(); }

    // Fills the buffer across the borders of the three pieces and returns fewer bytes, finally 0,
    // at the end. With a head of 100 bytes and a segment of 1000, position 1100 is byte 0 of rest.
    zip_int64_t read(char* out, uint64_t len) {
        uint64_t done = 0;
        while (done < len && at < compressed()) {
            const uint64_t want = len - done;
            if (at < head.size()) {
                uint64_t n = std::min<uint64_t>(want, head.size() - at);
                std::memcpy(out + done, head.data() + at, n);
                done += n;
                at += n;
            } else if (at < head.size() + segment.compressedSize) {
                const uint64_t off = at - head.size();
                uint64_t n = std::min<uint64_t>(want, segment.compressedSize - off);
                // pread takes its own offset and leaves the descriptor's position alone, so
                // several entries can share one file.
                ssize_t r = ::pread(fd, out + done, n, static_cast<off_t>(segment.offset + off));
                if (r < 0 && errno == EINTR) continue;
                // A result of 0 means the file ends before the segment does; it is reported as
                // EIO, because a short entry would not match the announced size.
                if (r <= 0) {
                    zip_error_set(&error, ZIP_ER_READ, r < 0 ? errno : EIO);
                    return -1;
                }
                done += static_cast<uint64_t>(r);
                at += static_cast<uint64_t>(r);
            } else {
                const uint64_t off = at - head.size() - segment.compressedSize;
                uint64_t n = std::min<uint64_t>(want, rest.size() - off);
                std::memcpy(out + done, rest.data() + off, n);
                done += n;
                at += n;
            }
        }
        return static_cast<zip_int64_t>(done);
    }
};

// The callback through which libzip drives an Entry. After zip_source_function() succeeds, the
// source owns the Entry, and ZIP_SOURCE_FREE is where it is deleted.
zip_int64_t entrySource(void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    Entry* e = static_cast<Entry*>(user);
    switch (cmd) {
        case ZIP_SOURCE_OPEN:
            // Starts from the first byte at each opening, so the source can be read more than
            // once.
            e->at = 0;
            return 0;
        case ZIP_SOURCE_READ:
            return e->read(static_cast<char*>(data), len);
        case ZIP_SOURCE_CLOSE:
            return 0;
        case ZIP_SOURCE_STAT: {
            zip_stat_t* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &e->error);
            if (!st) return -1;
            zip_stat_init(st);
            // Announcing deflate together with both sizes and the CRC tells libzip that the bytes
            // are compressed already, so it copies them as they are.
            st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC |
                        ZIP_STAT_ENCRYPTION_METHOD | ZIP_STAT_MTIME;
            st->size = e->size;
            st->comp_size = e->compressed();
            st->comp_method = ZIP_CM_DEFLATE;
            st->encryption_method = ZIP_EM_NONE;
            st->crc = e->crc;
            st->mtime = e->mtime;
            return sizeof(*st);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&e->error, data, len);
        case ZIP_SOURCE_FREE:
            zip_error_fini(&e->error);
            delete e;
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            return ZIP_SOURCE_SUPPORTS_READABLE;
        default:
            zip_error_set(&e->error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
    }
}

std::string readEntry(zip_t* za, zip_uint64_t index, const std::string& part) {
    zip_stat_t st;
    if (zip_stat_index(za, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
        fail("the part " + part + " cannot be read");
    std::string text(static_cast<size_t>(st.size), '\0');
    zip_file_t* f = zip_fopen_index(za, index, 0);
    if (!f) fail("the part " + part + " cannot be read");
    // An empty part is not read at all. The file is closed before the count is compared, so a
    // failed read leaves no open handle.
    zip_int64_t n = text.empty() ? 0 : zip_fread(f, text.data(), text.size());
    zip_fclose(f);
    if (n != static_cast<zip_int64_t>(text.size())) fail("the part " + part + " cannot be read");
    return text;
}

}  // namespace

bool readPackagePart(const std::string& path, const std::string& part, std::string& text) {
    int err = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &err);
    if (!za) return false;
    bool ok = false;
    zip_int64_t index = zip_name_locate(za, part.c_str(), 0);
    if (index >= 0) {
        try {
            // Assigned only after a complete read, so the caller's text is unchanged when the
            // result is false.
            text = readEntry(za, static_cast<zip_uint64_t>(index), part);
            ok = true;
        } catch (const Error&) {
        }
    }
    // Closes the archive without writing anything back.
    zip_discard(za);
    return ok;
}

bool splitSheetPart(const std::string& xml, int64_t lastRow, std::string& head, std::string& rest) {
    const size_t data = xml.find("<sheetData>");
    if (data == std::string::npos) return false;
    const size_t rowEnd = xml.find("</row>", data);
    const size_t dataEnd = xml.find("</sheetData>", data);
    // The first row must end inside sheetData. Without a closed row there is no place to cut, and
    // the caller is told so.
    if (rowEnd == std::string::npos || dataEnd == std::string::npos || rowEnd > dataEnd)
        return false;
    // The length of "</row>" is 6, so head ends with the complete first row and rest starts with
    // whatever follows it.
    const size_t cut = rowEnd + 6;
    head = xml.substr(0, cut);
    rest = xml.substr(cut);
    // A negative lastRow leaves the dimension as it is.
    if (lastRow < 0) return true;

    // <dimension ref="A1:J2"/>: the last row grows to the rows put in.
    const std::string tag = "<dimension ref=\"";
    const size_t d = head.find(tag);
    if (d == std::string::npos || d > data) return false;
    const size_t from = d + tag.size();
    const size_t to = head.find('"', from);
    if (to == std::string::npos) return false;
    std::string ref = head.substr(from, to - from);
    // A sheet of one cell has a reference without a colon, such as "A1", which then serves as both
    // corners.
    const size_t colon = ref.find(':');
    std::string first = colon == std::string::npos ? ref : ref.substr(0, colon);
    std::string last = colon == std::string::npos ? ref : ref.substr(colon + 1);
    const size_t digits = last.find_first_of("0123456789");
    if (digits == std::string::npos || digits == 0) return false;
    const int64_t row = std::stoll(last.substr(digits));
    // lastRow is 0-based and the reference 1-based. For "A1:J2" and lastRow 1043 the result is
    // "A1:J1044"; a reference that already reaches further is never shortened.
    const int64_t wanted = std::max(row, lastRow + 1);
    if (wanted == row) return true;
    std::string widened = first + ":" + last.substr(0, digits) + std::to_string(wanted);
    head.replace(from, to - from, widened);
    return true;
}

void spliceSheets(const std::string& path, const std::vector<SplicedSheet>& sheets, int fd) {
    int err = 0;
    zip_t* za = zip_open(path.c_str(), 0, &err);
    if (!za) {
        zip_error_t ze;
        zip_error_init_with_code(&ze, err);
        std::string text = zip_error_strerror(&ze);
        zip_error_fini(&ze);
        fail("the package " + path + " cannot be opened (" + text + ")");
    }
    // Discards the archive on every throw below, which also frees the sources it has taken over
    // and leaves the package unchanged.
    struct Closer {
        zip_t* za;
        ~Closer() {
            if (za) zip_discard(za);
        }
    } closer{za};

    for (const SplicedSheet& sheet : sheets) {
        zip_int64_t index = zip_name_locate(za, sheet.part.c_str(), 0);
        if (index < 0) fail("the package has no part " + sheet.part);
        const zip_uint64_t idx = static_cast<zip_uint64_t>(index);
        std::string xml = readEntry(za, idx, sheet.part);
        std::string head, rest;
        if (!splitSheetPart(xml, sheet.lastRow, head, rest))
            fail("the part " + sheet.part +
                 " is not laid out as expected, so the rows cannot be put in");

        auto e = std::make_unique<Entry>();
        zip_error_init(&e->error);
        e->fd = fd;
        e->segment = sheet.segment;
        e->size = head.size() + sheet.segment.size + rest.size();
        // Joins the checksums in the order of the text, head, segment, rest, without reading the
        // rows. The length passed is that of the second piece, before compression.
        e->crc = static_cast<uint32_t>(crc32_combine(crcOf(head), sheet.segment.crc,
                                                     static_cast<z_off_t>(sheet.segment.size)));
        e->crc = static_cast<uint32_t>(
            crc32_combine(e->crc, crcOf(rest), static_cast<z_off_t>(rest.size())));
        // The three pieces are read as a single deflate stream, so it may end only after rest.
        e->head = deflatePiece(head, kLevel, false);
        e->rest = deflatePiece(rest, kLevel, true);
        zip_stat_t st;
        e->mtime = zip_stat_index(za, idx, 0, &st) == 0 && (st.valid & ZIP_STAT_MTIME)
                       ? st.mtime
                       : time(nullptr);

        // Ownership moves in steps: if no source is made, the Entry is deleted by hand; if the
        // replacement fails, freeing the source deletes it; after success the archive holds the
        // source.
        Entry* raw = e.release();
        zip_source_t* src = zip_source_function(za, entrySource, raw);
        if (!src) {
            zip_error_fini(&raw->error);
            delete raw;
            fail("the part " + sheet.part + " cannot be replaced");
        }
        if (zip_file_replace(za, idx, src, 0) != 0) {
            zip_source_free(src);
            fail("the part " + sheet.part + " cannot be replaced (" +
                 std::string(zip_strerror(za)) + ")");
        }
    }
    // The new package is written here, including the reads from fd. On failure the archive is
    // still open, so the message is copied before the closer discards it.
    if (zip_close(za) != 0) {
        std::string text = zip_strerror(za);
        fail("the package " + path + " cannot be written (" + text + ")");
    }
    // A successful close has already freed the archive, so the closer must not touch it.
    closer.za = nullptr;
}

}  // namespace qel
