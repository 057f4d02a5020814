/*
 * Compresses chunks of text on a pool of threads and stores the pieces in one file, in the order
 * the chunks came. The caller runs begin(), push() for each chunk, then finish(). push() puts a
 * job in both `queue`, where a worker takes it, and `pending`, from whose head drain() writes
 * finished pieces, so a slow chunk holds back faster ones behind it. The mutex guards the queues
 * and the `done` flags; segment, history, file offset and spare buffers belong to the calling
 * thread, so two threads must not push at once.
 */
#include "engine/parallel_deflate.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "library/library_error.h"

namespace qel {

namespace {

constexpr size_t kWindow = 32768;

[[noreturn]] void writeFailed(const std::string& what, int err) {
    throw libraryError(liberr::kWorkbookWrite, "The workbook could not be written: " + what + " (" +
                                                   std::strerror(err) + ").");
}

// Compresses `in` after `dict` into `out` (resized to fit), ending with `flush`.
bool deflateInto(z_stream& z, const std::string& dict, const char* in, size_t size, int flush,
                 std::string& out) {
    if (deflateReset(&z) != Z_OK) return false;
    if (!dict.empty() && deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(dict.data()),
                                              static_cast<uInt>(dict.size())) != Z_OK)
        return false;
    // deflateBound counts on one Z_FINISH call; the 64 bytes more leave room for a flush marker,
    // and the loop grows the buffer if that falls short.
    size_t bound = deflateBound(&z, static_cast<uLong>(size)) + 64;
    if (out.size() < bound) out.resize(bound);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
    z.avail_in = static_cast<uInt>(size);
    size_t used = 0;
    for (;;) {
        z.next_out = reinterpret_cast<Bytef*>(out.data() + used);
        z.avail_out = static_cast<uInt>(out.size() - used);
        int rc = deflate(&z, flush);
        used = out.size() - z.avail_out;
        if (rc == Z_STREAM_END) break;
        if (rc != Z_OK && (rc != Z_BUF_ERROR || z.avail_out > 0)) return false;
        // Room left in the output proves the flush complete: at avail_out 0 zlib may hold more,
        // and deflate must be called again with the same flush. Z_FINISH leaves the loop only at
        // Z_STREAM_END.
        if (flush != Z_FINISH && z.avail_in == 0 && z.avail_out > 0) break;  // all in and flushed
        out.resize(out.size() * 2);
    }
    out.resize(used);
    return true;
}

struct Stream {
    z_stream z{};
    bool ok = false;
    explicit Stream(int level) {
        // Negative window bits give raw deflate, without the header and checksum that would keep
        // pieces from joining; 2^15 is 32768, the same as kWindow.
        ok = deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~Stream() {
        if (ok) deflateEnd(&z);
    }
};

}  // namespace

// hardware_concurrency() may return 0 for "unknown", which gives 1 here. 4 cores give 3; 16 give
// 15, cut to 8.
int defaultWriterThreads() {
    unsigned cores = std::thread::hardware_concurrency();
    int n = cores > 1 ? static_cast<int>(cores) - 1 : 1;
    return std::clamp(n, 1, 8);
}

// Runs on the calling thread without a dictionary, so the piece refers to nothing before it and
// can follow any sync-flushed piece. Empty text with `last` true gives just an end block, enough
// to close a stream.
std::string deflatePiece(const std::string& text, int level, bool last) {
    Stream s(level);
    std::string out;
    if (!s.ok || !deflateInto(s.z, std::string(), text.data(), text.size(),
                              last ? Z_FINISH : Z_SYNC_FLUSH, out))
        throw libraryError(liberr::kWorkbookWrite,
                           "The workbook could not be written: deflate failed.");
    return out;
}

struct ParallelDeflate::Impl {
    // From push() until `done` is set under the mutex, a worker reads `in` and `dict` and fills
    // `out` without the lock, so the calling thread must leave them alone.
    struct Job {
        std::string in, dict, out;
        uint32_t crc = 0;
        bool done = false, failed = false;
    };

    int level;
    int fd = -1;
    std::vector<std::thread> workers;
    std::mutex mutex;
    std::condition_variable work, finished;
    std::deque<Job*> queue;    // waiting for a worker
    std::deque<Job*> pending;  // in stream order, not yet written
    std::vector<std::unique_ptr<Job>> jobs;
    std::vector<Job*> idle;
    std::vector<std::string> spare;  // input buffers to give back
    bool stop = false;
    size_t maxInFlight = 3;

    // The current stream.
    DeflatedSegment segment;
    std::string history;  // the last 32 KiB of the chunk before
    uint64_t end = 0;     // of the file

    void run() {
        Stream s(level);
        for (;;) {
            Job* job = nullptr;
            {
                std::unique_lock<std::mutex> lock(mutex);
                work.wait(lock, [&] { return stop || !queue.empty(); });
                if (stop) return;
                job = queue.front();
                queue.pop_front();
            }
            // Compression runs without the lock. A zlib failure is only noted in the job; drain()
            // raises it on the calling thread, since an exception leaving a worker would end the
            // process.
            bool ok = s.ok && deflateInto(s.z, job->dict, job->in.data(), job->in.size(),
                                          Z_SYNC_FLUSH, job->out);
            uint32_t crc =
                static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(job->in.data()),
                                            static_cast<uInt>(job->in.size())));
            {
                std::lock_guard<std::mutex> lock(mutex);
                job->crc = crc;
                job->failed = !ok;
                job->done = true;
            }
            finished.notify_all();
        }
    }

    void writeAll(const char* p, size_t n) {
        while (n > 0) {
            ssize_t w = ::pwrite(fd, p, n, static_cast<off_t>(end));
            if (w < 0) {
                if (errno == EINTR) continue;
                writeFailed("the compressed rows could not be kept (is the disk full?)", errno);
            }
            if (w == 0)
                writeFailed("the compressed rows could not be kept (is the disk full?)", ENOSPC);
            p += w;
            n -= static_cast<size_t>(w);
            end += static_cast<uint64_t>(w);
        }
    }

    // Writes the finished chunks at the head of the stream; waits for the head while more than
    // `keep` chunks are pending.
    void drain(size_t keep) {
        for (;;) {
            Job* job = nullptr;
            {
                std::unique_lock<std::mutex> lock(mutex);
                if (pending.empty()) return;
                // Only a queue longer than `keep` makes this wait: 0 waits for every pending job,
                // a larger value writes just what is ready.
                if (pending.size() > keep)
                    finished.wait(lock, [&] { return pending.front()->done; });
                else if (!pending.front()->done)
                    return;
                job = pending.front();
                pending.pop_front();
            }
            if (job->failed)
                throw libraryError(liberr::kWorkbookWrite,
                                   "The workbook could not be written: deflate failed.");
            writeAll(job->out.data(), job->out.size());
            // Joining two CRCs needs the length of the later chunk, so this must come before `in`
            // is cleared and its buffer given back.
            segment.crc = static_cast<uint32_t>(
                crc32_combine(segment.crc, job->crc, static_cast<z_off_t>(job->in.size())));
            segment.size += job->in.size();
            segment.compressedSize += job->out.size();
            job->in.clear();
            spare.push_back(std::move(job->in));
            job->in = std::string();
            std::lock_guard<std::mutex> lock(mutex);
            idle.push_back(job);
        }
    }

    Job* freeJob() {
        std::lock_guard<std::mutex> lock(mutex);
        if (!idle.empty()) {
            Job* j = idle.back();
            idle.pop_back();
            return j;
        }
        jobs.push_back(std::make_unique<Job>());
        return jobs.back().get();
    }

    // `stop` is set under the mutex, or a worker that has just tested it and is about to sleep
    // could miss the wake-up.
    void shutdown() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stop = true;
        }
        work.notify_all();
        for (std::thread& t : workers)
            if (t.joinable()) t.join();
        workers.clear();
    }
};

ParallelDeflate::ParallelDeflate(int threads, int level, const std::string& folder)
    : impl_(std::make_unique<Impl>()) {
    impl_->level = level;
    threads = std::max(threads, 1);
    impl_->maxInFlight = static_cast<size_t>(threads) + 2;
    std::string dir = folder.empty() ? std::filesystem::temp_directory_path().string() : folder;
    impl_->fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (impl_->fd < 0) {
        // A file system without unnamed files: a named one, unlinked at once.
        std::string name = dir + "/.qelrows-XXXXXX";
        impl_->fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (impl_->fd >= 0) ::unlink(name.c_str());
    }
    // Raised before any thread starts: destroying a std::thread that is still joinable would end
    // the process.
    if (impl_->fd < 0) writeFailed("no file for the compressed rows in " + dir, errno);
    for (int i = 0; i < threads; ++i) impl_->workers.emplace_back([this] { impl_->run(); });
}

ParallelDeflate::~ParallelDeflate() {
    impl_->shutdown();
    if (impl_->fd >= 0) ::close(impl_->fd);
}

void ParallelDeflate::begin() {
    impl_->segment = DeflatedSegment{};
    // Holds only if finish() ended the stream before: pieces still pending would land after this
    // offset and count into the new segment.
    impl_->segment.offset = impl_->end;
    impl_->history.clear();
}

std::string ParallelDeflate::push(std::string&& chunk) {
    Impl& m = *impl_;
    if (!chunk.empty()) {
        // Makes room for one more: with 4 threads maxInFlight is 6, so this waits until at most 5
        // are pending.
        m.drain(m.maxInFlight - 1);
        Impl::Job* job = m.freeJob();
        job->dict = m.history;
        size_t keep = std::min(chunk.size(), kWindow);
        // Comes after `dict` took the old history and before the chunk is moved away. A chunk of
        // 100000 bytes leaves its last 32768, from offset 67232; a shorter one leaves only itself.
        m.history.assign(chunk.data() + chunk.size() - keep, keep);
        job->in = std::move(chunk);
        job->done = job->failed = false;
        {
            std::lock_guard<std::mutex> lock(m.mutex);
            m.pending.push_back(job);
            m.queue.push_back(job);
        }
        m.work.notify_one();
        // At most maxInFlight jobs are pending now, so this does not wait.
        m.drain(m.maxInFlight);
    }
    std::string next;
    if (!m.spare.empty()) {
        next = std::move(m.spare.back());
        m.spare.pop_back();
    }
    next.clear();
    return next;
}

DeflatedSegment ParallelDeflate::finish() {
    impl_->drain(0);
    return impl_->segment;
}

int ParallelDeflate::fd() const { return impl_->fd; }
int ParallelDeflate::threads() const { return static_cast<int>(impl_->workers.size()); }

}  // namespace qel
