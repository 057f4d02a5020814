#pragma once
// Deflate on several threads: text handed over in chunks (about 1 MiB) is compressed by a pool of
// workers, each chunk primed with the last 32 KiB of the one before it and ended with a sync
// flush, so that the pieces, written in order, join into one raw deflate stream that is as small
// as one thread's. The stream is left open (no final block): whoever packs it appends the last
// piece. The compressed pieces go to a file (unlinked, in a folder given), never all into memory:
// at most `threads + 2` chunks are in flight, and push() waits when they are.
#include <cstdint>
#include <memory>
#include <string>

namespace qel {

// One finished stream: where its compressed bytes are in the file, and what they hold.
struct DeflatedSegment {
    uint64_t offset = 0;          // in the file
    uint64_t compressedSize = 0;  // bytes in the file
    uint64_t size = 0;            // bytes of text before compression
    uint32_t crc = 0;             // CRC-32 of the text
};

class ParallelDeflate {
  public:
    // Starts `threads` workers (at least one) compressing at `level` into an unlinked file in
    // `folder` (empty: the system's temporary folder). Raises kWorkbookWrite when the file
    // cannot be made.
    ParallelDeflate(int threads, int level, const std::string& folder);
    // Stops the workers; chunks not yet written are dropped.
    ~ParallelDeflate();
    ParallelDeflate(const ParallelDeflate&) = delete;
    ParallelDeflate& operator=(const ParallelDeflate&) = delete;

    // Begins a new stream at the end of the file (the first chunk has no history).
    void begin();
    // Hands over a chunk of the current stream and gives back an empty buffer to fill next
    // (with its capacity kept). Waits while too many chunks are in flight. Raises
    // kWorkbookWrite when the file cannot be written (a full disk) or a worker failed.
    std::string push(std::string&& chunk);
    // Waits for the stream's chunks, writes them and says where they are.
    DeflatedSegment finish();

    // The file the segments are in (open for reading at any offset).
    int fd() const;
    int threads() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Deflates `text` as a piece of a raw stream: ended with a sync flush when `last` is false,
// with the final block when it is true.
std::string deflatePiece(const std::string& text, int level, bool last);

// The default number of workers: the smaller of 8 and the cores less one, at least one.
int defaultWriterThreads();

}  // namespace qel
