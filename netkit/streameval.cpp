// A table evaluated while it is read: chunks of a regular file (or blocks
// of a pipe) on a crew of threads, round by round, folded in file order;
// sequential reading where the records cannot be split and from the first
// chunk that cannot be joined.
#include "netkit/streameval.h"

#include <algorithm>
#include <memory>
#include <new>
#include <cstring>
#include <sys/stat.h>

#include "modelkit/owners.h"
#include "modelkit/parread.h"
#include "modelkit/threads.h"

namespace {

constexpr std::size_t STREAM_CHUNK = std::size_t(1) << 20; // bytes of a chunk
constexpr int CHUNKS_PER_THREAD = 4;                        // chunks of a round per thread
constexpr int READ_HEADER_BITS = READ_HEADER | READ_DEFAULT_HEADER;

// What the records of one part of the table (a chunk, or what is read
// sequentially) add up to: the result of the part alone.
struct PartSums {
    StreamEvalResult result;
    bool stopped = false;  // an evaluation failed (or one before the part did): no more are evaluated

    void reset(bool stop)
    {
        result.sums = EvalSums{};
        result.tuples = 0;
        result.weight = ExactSum{};
        result.events.clear();
        stopped = stop;
    }
};

void note_announced(double steps, void* eval) { static_cast<TupleEval*>(eval)->announced = steps; }

// Evaluates the record just read into set and adds it to the part. False
// when memory runs out.
bool add_record(const StreamEvalJob& job, NetEvalState* st, const AttributeSet* set, PartSums* part)
{
    StreamEvalResult& r = part->result;
    const long long i = r.tuples++;
    const double w = set->record_weight;
    r.weight.add(w);
    if (part->stopped) return true;
    const int width = std::min(attset_count(set), static_cast<int>(st->values.size()));
    for (int k = 0; k < width; k++) st->values[static_cast<std::size_t>(k)] = set->atts[k]->inst;
    TupleEval e{};
    e.weight = e.second_weight = w;
    NetEvalLimits limits;
    limits.steps = job.steps;
    limits.announce_from = job.announce_from;
    limits.announce = note_announced;
    limits.context = &e;
    e.result = net_eval_values(job.net, st, &e.net, &limits, &e.work);
    if (e.announced > 0 || e.result != 0) {
        try {
            r.events.push_back(StreamEvent{i, e.announced, e.work, e.result});
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    if (e.result != 0) {
        part->stopped = true;
        return true;
    }
    eval_sums_add(&r.sums, job.kind, job.net, st->values.data(), width, e);
    return true;
}

// Adds a part that follows everything folded so far. False when memory runs
// out.
bool fold(PartSums* part, StreamEvalResult* out)
{
    return stream_result_append(out, part->result) == 0;
}

bool failed_before(const StreamEvalResult* out) { return !out->events.empty() && out->events.back().result != 0; }

// The rest of the table read on the calling thread.
int read_sequential(const StreamEvalJob& job, AttributeSet* set, TableReader* reader, int mode, NetEvalState* st,
                    StreamEvalResult* out)
{
    PartSums part;
    part.reset(failed_before(out));
    for (;;) {
        int r = attset_read_record(set, reader, mode, 0, 0);
        if (r < 0) return r;
        if (r == READ_END) break;
        if (!add_record(job, st, set, &part)) return ERR_NO_MEMORY;
        if (job.progress && (part.result.tuples & 1023) == 0) {
            const off_t at = reader_tell(reader);
            if (at >= 0) job.progress(static_cast<double>(at), job.progress_context);
        }
    }
    return fold(&part, out) ? 0 : ERR_NO_MEMORY;
}

// The work area of one thread of the crew.
struct Worker {
    AttSetPtr set;     // a private copy of the set
    ReaderPtr reader;  // reading the chunk's range of the file
    NetEvalState state;
};

struct Chunk {
    off_t begin = 0, end = 0;
    PartSums part;
    std::size_t records = 0; // records the reader counted (comment lines too)
    bool joinable = false;   // read to its end without a fault
};

void read_chunk(const StreamEvalJob& job, int fd, int mode, const char* name, Chunk* ch, Worker* w)
{
    TableReader* reader = w->reader.get();
    AttributeSet* set = w->set.get();
    reader_open_range(reader, fd, ch->begin, ch->end, name, 1);
    ch->joinable = false;
    for (;;) {
        int r = attset_read_record(set, reader, mode, 0, 0);
        if (r < 0) break;
        if (r == READ_END) {
            ch->joinable = reader->source_pos == ch->end;
            break;
        }
        if (!add_record(job, &w->state, set, &ch->part)) break;
    }
    ch->records = reader->record_number - 1;
}

// The workers of the crew; false when memory runs out.
bool make_workers(const StreamEvalJob& job, const AttributeSet* set, const TableReader* reader,
                  std::vector<Worker>* workers, int count)
{
    workers->resize(static_cast<std::size_t>(count));
    for (Worker& w : *workers) {
        w.set.reset(attset_reading_copy(set));
        w.reader.reset(reader_create());
        if (!w.set || !w.reader || reader_copy_settings(w.reader.get(), reader) != 0) return false;
        if (net_eval_state(job.net, &w.state) < 0) return false;
    }
    return true;
}

int read_blocks(const StreamEvalJob& job, AttributeSet* set, TableReader* reader, int mode, NetEvalState* st,
                StreamEvalResult* out);

// The records from the reader's position on in chunks, round by round;
// from the first chunk that cannot be joined sequentially.
int read_chunks(const StreamEvalJob& job, AttributeSet* set, TableReader* reader, int mode, NetEvalState* st,
                StreamEvalResult* out)
{
    const off_t start = reader_tell(reader);
    struct stat info;
    const int fd = reader->file ? fileno(reader->file) : -1;
    const std::size_t chunk = job.chunk_size > 0 ? job.chunk_size : STREAM_CHUNK;
    const bool splittable = fd >= 0 && reader->last_result == FIELD_LAST && start >= 0
                            && reader->delimiter >= 0 && !reader->read_failed && reader_separators_plain(reader)
                            && fstat(fd, &info) == 0 && S_ISREG(info.st_mode)
                            && info.st_size - start > static_cast<off_t>(chunk);
    if (!splittable && fd >= 0 && fstat(fd, &info) == 0 && !S_ISREG(info.st_mode))
        return read_blocks(job, set, reader, mode, st, out);
    if (!splittable) return read_sequential(job, set, reader, mode, st, out);
    const off_t size = info.st_size;
    const long long chunks_left = (size - start) / static_cast<off_t>(chunk) + 1;
    const int threads = thread_count(job.threads > 0 ? job.threads : usable_cores(), chunks_left);
    const int per_round = static_cast<int>(std::min<long long>(static_cast<long long>(threads) * CHUNKS_PER_THREAD,
                                                               chunks_left));
    std::vector<Worker> workers;
    std::vector<Chunk> round;
    std::unique_ptr<WorkCrew> crew;
    bool made = false;
    try {
        made = make_workers(job, set, reader, &workers, threads);
        round.resize(static_cast<std::size_t>(per_round));
        crew = std::make_unique<WorkCrew>(threads, per_round);
    } catch (const std::bad_alloc&) {
        made = false;
    }
    if (!made) return ERR_NO_MEMORY;

    std::size_t record = reader->record_number;
    off_t pos = start;
    while (pos < size) {
        int n = 0;
        for (; n < per_round && pos < size; n++) {
            Chunk& ch = round[static_cast<std::size_t>(n)];
            off_t end = size;
            if (size - pos > static_cast<off_t>(chunk)) {
                end = reader_record_start_after(reader, fd, pos + static_cast<off_t>(chunk) - 1, size);
                if (end < 0) end = size;
            }
            ch.begin = pos;
            ch.end = end;
            ch.part.reset(failed_before(out));
            pos = end;
        }
        const char* name = reader->name;
        crew->run(n, [&](int c, int worker) {
            read_chunk(job, fd, mode, name, &round[static_cast<std::size_t>(c)],
                       &workers[static_cast<std::size_t>(worker)]);
        });
        for (int c = 0; c < n; c++) {
            Chunk& ch = round[static_cast<std::size_t>(c)];
            if (!ch.joinable) { // read again, record by record, from its start
                if (reader_resume_at(reader, ch.begin, record) != 0) return ERR_NO_MEMORY;
                return read_sequential(job, set, reader, mode, st, out);
            }
            if (!fold(&ch.part, out)) return ERR_NO_MEMORY;
            record += ch.records;
        }
        if (job.progress) job.progress(static_cast<double>(pos), job.progress_context);
    }
    return 0;
}

// The standard input (or another stream that cannot be read by position)
// in blocks of memory: the calling thread reads a round of blocks, each cut
// at a record separator, and the crew reads and evaluates them.

constexpr int BLOCKS_PER_THREAD = 2; // blocks of a round per thread

// A stream over bytes already taken from a stream and then the rest of
// that stream: the reading record by record from the first block that
// cannot be joined.
struct Replay {
    std::vector<unsigned char> bytes;
    std::size_t pos = 0;
    std::FILE* rest = nullptr;
};

ssize_t replay_read(void* cookie, char* buf, std::size_t size)
{
    Replay* r = static_cast<Replay*>(cookie);
    if (r->pos < r->bytes.size()) {
        std::size_t n = std::min(size, r->bytes.size() - r->pos);
        std::memcpy(buf, r->bytes.data() + r->pos, n);
        r->pos += n;
        return static_cast<ssize_t>(n);
    }
    std::size_t n = std::fread(buf, 1, size, r->rest);
    if (n == 0 && std::ferror(r->rest)) return -1;
    return static_cast<ssize_t>(n);
}

int replay_seek(void* cookie, off64_t* offset, int whence)
{
    const Replay* r = static_cast<const Replay*>(cookie);
    // only where it stands (a reader that resumes at its start)
    if (*offset == 0 && (whence == SEEK_CUR || (whence == SEEK_SET && r->pos == 0))) return 0;
    return -1;
}

int replay_close(void* cookie)
{
    delete static_cast<Replay*>(cookie);
    return 0;
}

// Whether a CR ends a record together with an LF right behind it.
bool folds_crlf(const TableReader* reader)
{
    return reader->crlf && (reader->classes['\r'] & CHAR_RECORD_SEP) && (reader->classes['\n'] & CHAR_RECORD_SEP);
}

// Reads up to `more` bytes of the stream onto the end of the block; false
// when the stream failed.
bool fill(std::FILE* in, std::vector<unsigned char>* block, std::size_t more, bool* eof)
{
    const std::size_t had = block->size();
    block->resize(had + more);
    std::size_t got = std::fread(block->data() + had, 1, more, in);
    block->resize(had + got);
    if (got < more) *eof = true;
    return !std::ferror(in);
}

// The position behind the last record separator of the block at which a
// record surely begins (not a CR that an LF may follow in the next block),
// or 0.
std::size_t cut_of(const TableReader* reader, const std::vector<unsigned char>& block)
{
    const bool crlf = folds_crlf(reader);
    for (std::size_t i = block.size(); i > 0; i--) {
        const unsigned char c = block[i - 1];
        if (!(reader->classes[c] & CHAR_RECORD_SEP)) continue;
        if (crlf && c == '\r' && i == block.size()) continue;
        return i;
    }
    return 0;
}

void read_block(const StreamEvalJob& job, int mode, const char* name, const std::vector<unsigned char>& bytes,
                Chunk* ch, Worker* w)
{
    ch->joinable = false;
    ch->records = 0;
    std::FILE* in = bytes.empty() ? nullptr : fmemopen(const_cast<unsigned char*>(bytes.data()), bytes.size(), "r");
    if (!in) return; // read again record by record
    TableReader* reader = w->reader.get();
    AttributeSet* set = w->set.get();
    reader_open(reader, in, name);
    reader->at_start = 0;
    for (;;) {
        int r = attset_read_record(set, reader, mode, 0, 0);
        if (r < 0) break;
        if (r == READ_END) {
            ch->joinable = !reader->read_failed;
            break;
        }
        if (!add_record(job, &w->state, set, &ch->part)) break;
    }
    ch->records = reader->record_number - 1;
    reader->file = nullptr;
    std::fclose(in);
}

int read_blocks(const StreamEvalJob& job, AttributeSet* set, TableReader* reader, int mode, NetEvalState* st,
                StreamEvalResult* out)
{
    const std::size_t size = job.chunk_size > 0 ? job.chunk_size : STREAM_CHUNK;
    const int threads = thread_count(job.threads > 0 ? job.threads : usable_cores(), THREADS_MAX);
    const bool blocks_apply = threads > 1 && reader->file && reader->last_result == FIELD_LAST && reader->delimiter >= 0
                              && !reader->read_failed && reader_separators_plain(reader);
    if (!blocks_apply) return read_sequential(job, set, reader, mode, st, out);
    const int per_round = threads * BLOCKS_PER_THREAD;
    std::vector<Worker> workers;
    std::vector<Chunk> round;
    std::vector<std::vector<unsigned char>> blocks;
    std::vector<unsigned char> carry;
    std::unique_ptr<WorkCrew> crew;
    bool made = false;
    try {
        made = make_workers(job, set, reader, &workers, threads);
        round.resize(static_cast<std::size_t>(per_round));
        blocks.resize(static_cast<std::size_t>(per_round));
        // what the reader has taken from the stream behind the header
        carry.assign(reader->buffer + reader->buf_pos, reader->buffer + reader->buf_end);
        crew = std::make_unique<WorkCrew>(threads, per_round);
    } catch (const std::bad_alloc&) {
        made = false;
    }
    if (!made) return ERR_NO_MEMORY;
    reader->buf_pos = reader->buf_end;
    if (reader->delimiter == '\r' && folds_crlf(reader) && !carry.empty() && carry[0] == '\n') carry.erase(carry.begin());

    std::size_t record = reader->record_number;
    bool eof = false, failed = false; // the end of the stream, or its failure, met
    while (!(eof && carry.empty()) && !failed) {
        int n = 0;
        try {
            for (; n < per_round && !(eof && carry.empty()) && !failed; n++) {
                std::vector<unsigned char>& b = blocks[static_cast<std::size_t>(n)];
                b.swap(carry);
                carry.clear();
                if (!eof && b.size() < size && !fill(reader->file, &b, size - b.size(), &eof)) failed = true;
                std::size_t cut = eof ? b.size() : cut_of(reader, b);
                while (cut == 0 && !eof && !failed) { // a record longer than a block
                    if (!fill(reader->file, &b, size, &eof)) failed = true;
                    cut = eof ? b.size() : cut_of(reader, b);
                }
                if (failed) cut = 0; // read again record by record: the reader meets the failure
                carry.assign(b.begin() + static_cast<std::ptrdiff_t>(cut), b.end());
                b.resize(cut);
                round[static_cast<std::size_t>(n)].part.reset(failed_before(out));
            }
        } catch (const std::bad_alloc&) {
            return ERR_NO_MEMORY;
        }
        const char* name = reader->name;
        crew->run(n, [&](int c, int worker) {
            read_block(job, mode, name, blocks[static_cast<std::size_t>(c)], &round[static_cast<std::size_t>(c)],
                       &workers[static_cast<std::size_t>(worker)]);
        });
        for (int c = 0; c < n; c++) {
            Chunk& ch = round[static_cast<std::size_t>(c)];
            if (ch.joinable && !blocks[static_cast<std::size_t>(c)].empty()) {
                if (!fold(&ch.part, out)) return ERR_NO_MEMORY;
                record += ch.records;
                continue;
            }
            if (ch.joinable) continue; // an empty block: the end, or a failure after it
            // Record by record from this block's start: its bytes, those of
            // the blocks after it, what is left, and the rest of the stream.
            Replay* replay = nullptr;
            try {
                replay = new Replay;
                for (int k = c; k < n; k++)
                    replay->bytes.insert(replay->bytes.end(), blocks[static_cast<std::size_t>(k)].begin(),
                                         blocks[static_cast<std::size_t>(k)].end());
                replay->bytes.insert(replay->bytes.end(), carry.begin(), carry.end());
            } catch (const std::bad_alloc&) {
                delete replay;
                return ERR_NO_MEMORY;
            }
            replay->rest = reader->file;
            std::FILE* stream = fopencookie(replay, "r", cookie_io_functions_t{replay_read, nullptr, replay_seek, replay_close});
            if (!stream) {
                delete replay;
                return ERR_NO_MEMORY;
            }
            const char* shown = reader->name;
            reader_open(reader, stream, shown);
            if (reader_resume_at(reader, 0, record) != 0) return ERR_NO_MEMORY;
            return read_sequential(job, set, reader, mode, st, out);
        }
    }
    if (failed) return read_sequential(job, set, reader, mode, st, out); // the reader meets the failure itself
    return 0;
}

} // namespace

int ns_stream_table(const StreamEvalJob& job, AttributeSet* set, TableReader* reader, int mode,
                    StreamEvalResult* result)
{
    NetEvalState st;
    if (net_eval_state(job.net, &st) < 0) return ERR_NO_MEMORY;
    // The first record: the header, or a data record of its own.
    int r = attset_read_record(set, reader, mode, 0, 0);
    if (r < 0) return r;
    if (r == READ_END) return 0;
    if ((mode & READ_HEADER_BITS) != READ_HEADER) {
        PartSums first;
        if (!add_record(job, &st, set, &first) || !fold(&first, result)) return ERR_NO_MEMORY;
    }
    return read_chunks(job, set, reader, mode & ~(READ_HEADER_BITS | READ_FIRST_ONLY), &st, result);
}

int stream_result_append(StreamEvalResult* into, const StreamEvalResult& next)
{
    const bool failed = !into->events.empty() && into->events.back().result != 0;
    try {
        if (!failed) {
            into->sums.add(next.sums);
            for (StreamEvent e : next.events) {
                e.tuple += into->tuples;
                into->events.push_back(e);
            }
        }
    } catch (const std::bad_alloc&) {
        return ERR_NO_MEMORY;
    }
    into->tuples += next.tuples;
    into->weight.add(next.weight);
    return 0;
}
