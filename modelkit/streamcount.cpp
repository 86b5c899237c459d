// Counting a table while it is read: blocks cut at record separators, read
// on all threads into private count sets, their new values joined in block
// order.
#include "modelkit/streamcount.h"

#include <condition_variable>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>

#include "modelkit/owners.h"
#include "modelkit/parread.h"
#include "modelkit/threads.h"

namespace {

// The codes of a reading set's value ids in a count set.
struct Coder {
    std::vector<std::vector<int>> codes; // per count set attribute: id -> code (0: not yet known)

    // The code of the value id of count set attribute a (read into att).
    int code(CountSet* cs, int a, const Attribute* att, int id)
    {
        std::vector<int>& map = codes[static_cast<std::size_t>(a)];
        if (static_cast<std::size_t>(id) < map.size() && map[static_cast<std::size_t>(id)] > 0)
            return map[static_cast<std::size_t>(id)];
        if (static_cast<std::size_t>(id) >= map.size()) map.resize(static_cast<std::size_t>(att->valcnt), 0);
        const AttVal* v = att->vals[id];
        int c = countset_value_code(cs, a, v->name, static_cast<std::size_t>(v->length));
        if (c > 0) map[static_cast<std::size_t>(id)] = c;
        return c;
    }
};

// Marks an inexact weight as the error of the record just read.
int inexact(AttributeSet* set)
{
    set->error_code = ERR_INEXACT_WEIGHT;
    set->error_text = "";
    set->error_att = nullptr;
    return ERR_INEXACT_WEIGHT;
}

// Counts the current instances of the set into the count set; a value new
// to the count set is noted through seen(a, code) when the count set first
// meets it (seen may be null).
template <class Seen>
int count_instances(const StreamJob& job, AttributeSet* set, Coder* coder, CountSet* cs, int* codes,
                    const Seen& seen)
{
    const std::size_t n = job.set_index.size();
    for (std::size_t a = 0; a < n; a++) {
        const Attribute* att = set->atts[job.set_index[a]];
        const int id = att->inst.n;
        if (id < 0) {
            codes[a] = 0;
            continue;
        }
        int c = coder->code(cs, static_cast<int>(a), att, id);
        if (c < 0) return c;
        codes[a] = c;
        seen(static_cast<int>(a), c);
    }
    int r = countset_add_record(cs, codes, set->record_weight);
    return r == CSET_INEXACT ? inexact(set) : r;
}

struct NoSeen {
    void operator()(int, int) const {}
};

Coder make_coder(std::size_t n)
{
    Coder c;
    c.codes.resize(n);
    return c;
}

// Record by record on the calling thread, with the table's set.
int count_sequential(const StreamJob& job, CountSet* cs, Coder* coder)
{
    std::vector<int> codes(job.set_index.size() + 1);
    for (;;) {
        int r = attset_read_record(job.set, job.reader, job.mode, 0, 0);
        if (r < 0) return r;
        if (r == READ_END) return 0;
        r = count_instances(job, job.set, coder, cs, codes.data(), NoSeen{});
        if (r < 0) return r;
    }
}

// --- blocks ---------------------------------------------------------------------

// --- the plain records of a block ---------------------------------------------
//
// Most tables hold records of plain fields: bytes of no class (or null
// characters), one field separator between fields, a line feed at the end.
// Such a record is read here directly from the block, with the values
// looked up in a small cache; the first record that is anything else
// (blanks, comments, quotes, an empty or overlong field, a value the
// domains do not hold, a weight that is not a plain number) and every
// record after it in the block are read by the table reader, which reads
// the plain ones in the same way.

// What a byte is to the plain records.
enum ByteKind : unsigned char { BYTE_PLAIN, BYTE_NULL, BYTE_SEP, BYTE_END, BYTE_OTHER };

// How the plain records of a job are read: the kind of every byte, and the
// count set's attribute of every column (-1: not read).
struct PlainRecords {
    bool on = false;
    unsigned char kind[256];
    std::vector<int> column; // column -> count set attribute, or -1
    bool weight = false;     // a weight column follows
    bool fixed = false;      // values outside the domains are faults
};

PlainRecords plain_records(const StreamJob& job)
{
    PlainRecords p;
    const TableReader* reader = job.reader;
    const AttributeSet* set = job.set;
    if (reader->quote || reader->null_words || (job.mode & (READ_RANGE | READ_MARKED_ONLY | READ_NO_NULLS)))
        return p;
    for (int c = 0; c < 256; c++) {
        const int cls = reader->classes[c];
        unsigned char k = BYTE_OTHER;
        if (c == '\n') k = cls == CHAR_RECORD_SEP ? BYTE_END : BYTE_OTHER;
        else if (cls & CHAR_RECORD_SEP) return p; // another record separator
        else if (c == 0) k = BYTE_OTHER;
        else if (cls == 0) k = BYTE_PLAIN;
        else if (cls == CHAR_NULL) k = BYTE_NULL;
        else if ((cls & CHAR_FIELD_SEP) && !(cls & (CHAR_NULL | CHAR_COMMENT | CHAR_QUOTE))) k = BYTE_SEP;
        p.kind[c] = k;
    }
    if (p.kind[static_cast<unsigned char>('\n')] != BYTE_END) return p;
    std::vector<int> pos(static_cast<std::size_t>(set->count), -1);
    for (std::size_t a = 0; a < job.set_index.size(); a++) pos[static_cast<std::size_t>(job.set_index[a])] = static_cast<int>(a);
    const bool mapped = set->colmap && set->colcnt > 0;
    const int columns = mapped ? set->colcnt : set->count;
    if (columns == 0) return p;
    for (int k = 0; k < columns; k++) {
        const int index = mapped ? set->colmap[k] : k;
        if (index >= set->count) return p;
        if (index >= 0 && pos[static_cast<std::size_t>(index)] < 0) return p; // read but not counted
        p.column.push_back(index >= 0 ? pos[static_cast<std::size_t>(index)] : -1);
    }
    p.weight = (job.mode & READ_WEIGHT) != 0;
    p.fixed = (job.mode & READ_FIXED_VALUES) != 0;
    p.on = true;
    return p;
}

// A worker's cache of values: short texts (up to 7 bytes, with their
// length in the top byte) to the codes of its count set.
struct ValueCache {
    std::vector<std::uint64_t> keys; // 0: free
    std::vector<int> codes;
    std::size_t used = 0;

    int* find(std::uint64_t key)
    {
        if (keys.empty()) {
            keys.assign(64, 0);
            codes.assign(64, 0);
        }
        std::size_t mask = keys.size() - 1;
        std::size_t i = static_cast<std::size_t>((key * 0x9e3779b97f4a7c15ULL) >> 40) & mask;
        while (keys[i] && keys[i] != key) i = (i + 1) & mask;
        if (keys[i]) return &codes[i];
        return nullptr;
    }

    void put(std::uint64_t key, int code)
    {
        if (2 * (used + 1) > keys.size()) {
            std::vector<std::uint64_t> old_keys(keys.size() ? keys.size() * 2 : 64, 0);
            std::vector<int> old_codes(old_keys.size(), 0);
            old_keys.swap(keys);
            old_codes.swap(codes);
            used = 0;
            for (std::size_t j = 0; j < old_keys.size(); j++)
                if (old_keys[j]) put(old_keys[j], old_codes[j]);
        }
        std::size_t mask = keys.size() - 1;
        std::size_t i = static_cast<std::size_t>((key * 0x9e3779b97f4a7c15ULL) >> 40) & mask;
        while (keys[i] && keys[i] != key) i = (i + 1) & mask;
        if (!keys[i]) used++;
        keys[i] = key;
        codes[i] = code;
    }
};

struct Block {
    std::vector<char> bytes;
    std::size_t len = 0;
    bool after_cr = false;       // the byte before the block is a CR (of a CR LF pair)
    long long index = -1;        // in the input
    bool done = false;           // read by its worker
    int result = 0;              // of its reading
    std::size_t lines = 0;       // records the reader counted in it (comment lines too)
    int worker = -1;
    std::vector<std::pair<int, std::string>> seen; // (attribute, value): the values new to the block, in order
                                                   // (copied: the worker goes on while the block is joined)
};

struct Worker {
    AttSetPtr set;   // private copy of the table's set
    ReaderPtr reader;
    CountSet cs;
    Coder coder;
    std::vector<std::vector<long long>> stamp; // per attribute and code: the last block that met it
    std::vector<int> codes;
    std::vector<ValueCache> cache; // per count set attribute
};

// Whether the bytes can be cut after any record separator: no record
// separator is any other kind of character, and no field is quoted.
bool cuttable(const TableReader* reader)
{
    if (reader->quote) return false;
    for (int c = 0; c < 256; c++)
        if ((reader->classes[c] & CHAR_RECORD_SEP) && reader->classes[c] != CHAR_RECORD_SEP) return false;
    return true;
}

// The length of the records in bytes[0 .. len): up to and with the last
// record separator whose record is complete (a CR at the very end may be
// the first of a CR LF pair and is left for later unless at_end), 0 if none.
std::size_t cut_point(const TableReader* reader, const char* bytes, std::size_t len, bool at_end)
{
    if (at_end) return len;
    for (std::size_t i = len; i > 0; i--) {
        const unsigned char c = static_cast<unsigned char>(bytes[i - 1]);
        if (!(reader->classes[c] & CHAR_RECORD_SEP)) continue;
        if (c == '\r' && i == len && reader->crlf) continue;
        return i;
    }
    return 0;
}

class Pipeline {
public:
    Pipeline(const StreamJob& job, CountSet* cs, Coder* coder) : job_(job), cs_(cs), coder_(coder) {}

    int run(int threads)
    {
        int r = no_memory_status([&] { return setup(threads); });
        if (r < 0) return r;
        ThreadGroup group;
        struct Body {
            Pipeline* p;
            void operator()(int worker) const { p->work(worker - 1); }
        } body{this};
        const int helpers = group.start(static_cast<int>(workers_.size()), body);
        r = no_memory_status([&] { return drive(helpers); });
        {
            std::lock_guard<std::mutex> lock(mu_);
            quit_ = true;
        }
        wake_.notify_all();
        group.join();
        if (r == 0) r = failed_block();
        if (r == 0) {
            for (Worker& w : workers_) {
                r = countset_add(cs_, w.cs);
                if (r < 0) break;
            }
            if (r == CSET_INEXACT) r = inexact(job_.set);
        }
        return r;
    }

private:
    int setup(int threads)
    {
        workers_.resize(static_cast<std::size_t>(threads));
        for (Worker& w : workers_) {
            w.set.reset(attset_reading_copy(job_.set));
            w.reader.reset(reader_create());
            if (!w.set || !w.reader || reader_copy_settings(w.reader.get(), job_.reader) != 0) return ERR_NO_MEMORY;
            w.cs = *cs_;
            w.cs.records = 0;
            w.cs.total = 0;
            for (CountSetAtt& a : w.cs.atts) {
                a.values.clear();
                a.index.clear();
            }
            for (CountSetTable& t : w.cs.tables) {
                std::fill(t.sums.begin(), t.sums.end(), CountCell(0));
                std::fill(t.maxima.begin(), t.maxima.end(), 0.0);
                std::fill(t.pending.begin(), t.pending.end(), 0u);
            }
            w.cs.pending_records = 0;
            w.cs.pending_units = 0;
            w.cs.pending_set = false;
            w.cs.hot_owner = nullptr;
            w.coder = make_coder(job_.set_index.size());
            w.stamp.resize(job_.set_index.size());
            w.codes.resize(job_.set_index.size() + 1);
            w.cache.resize(job_.set_index.size());
        }
        plain_ = plain_records(job_);
        blocks_.resize(static_cast<std::size_t>(2 * threads + 2));
        // The bytes the reader has read beyond the records it delivered
        // begin the rest of the table.
        TableReader* reader = job_.reader;
        carry_.assign(reinterpret_cast<const char*>(reader->buffer) + reader->buf_pos,
                      reinterpret_cast<const char*>(reader->buffer) + reader->buf_end);
        reader->buf_pos = reader->buf_end;
        after_cr_ = reader->delimiter == '\r';
        first_record_ = reader->record_number;
        return 0;
    }

    // Fills block b with the next records (none at the end of the input).
    void fill(Block* b)
    {
        TableReader* reader = job_.reader;
        std::size_t room = STREAM_BLOCK;
        b->bytes.swap(carry_);
        carry_.clear();
        std::size_t len = b->bytes.size();
        for (;;) {
            if (b->bytes.size() < room) b->bytes.resize(room);
            while (len < room && !eof_) {
                std::size_t n = std::fread(b->bytes.data() + len, 1, room - len, reader->file);
                len += n;
                if (n == 0) {
                    eof_ = true;
                    if (std::ferror(reader->file)) read_failed_ = true;
                }
            }
            std::size_t cut = cut_point(reader, b->bytes.data(), len, eof_);
            if (cut > 0 || eof_) {
                carry_.assign(b->bytes.begin() + static_cast<std::ptrdiff_t>(cut),
                              b->bytes.begin() + static_cast<std::ptrdiff_t>(len));
                b->len = cut;
                break;
            }
            room *= 2; // a record longer than the block
        }
        b->after_cr = after_cr_;
        if (b->len > 0) after_cr_ = b->bytes[b->len - 1] == '\r';
        b->index = next_fill_++;
        b->done = false;
        b->result = 0;
        b->lines = 0;
        b->seen.clear();
    }

    // The code of a plain field of count set attribute a on worker k
    // (0 for an unknown value); -1 for a field to leave to the reader, or a
    // failure (ERR_NO_MEMORY, CSET_TOO_LARGE).
    int plain_code(Worker& k, int a, const char* text, std::size_t len, bool nulls)
    {
        if (nulls) return 0;
        std::uint64_t key = 0;
        if (len <= 7) {
            for (std::size_t i = 0; i < len; i++) key = key << 8 | static_cast<unsigned char>(text[i]);
            key |= static_cast<std::uint64_t>(len) << 56;
            if (int* code = k.cache[static_cast<std::size_t>(a)].find(key)) return *code;
        }
        char field[MAX_FIELD_LENGTH + 1];
        std::memcpy(field, text, len);
        field[len] = '\0';
        Attribute* att = k.set->atts[job_.set_index[static_cast<std::size_t>(a)]];
        const int added = attribute_add_field(att, field, len, plain_.fixed ? 1 : 0);
        if (added == -1) return ERR_NO_MEMORY;
        if (added < 0) return -1; // a value outside the domains: the reader reports it
        const int id = att->inst.n;
        const int code = k.coder.code(&k.cs, a, att, id);
        if (code > 0 && len <= 7) k.cache[static_cast<std::size_t>(a)].put(key, code);
        return code;
    }

    // Counts the plain records from the start of the block; returns the
    // offset of the first record it leaves to the reader (b->len: none),
    // with *lines the records counted, or a failure in *result.
    template <class Seen>
    std::size_t plain_block(Block* b, Worker& k, const Seen& seen, std::size_t* lines, int* result)
    {
        const char* bytes = b->bytes.data();
        const std::size_t len = b->len;
        const std::size_t columns = plain_.column.size();
        const std::size_t fields = columns + (plain_.weight ? 1 : 0);
        int* codes = k.codes.data();
        std::size_t at = 0;
        while (at < len) {
            std::size_t p = at;
            bool plain = true;
            double weight = 1.0;
            for (std::size_t f = 0; f < fields && plain; f++) {
                const std::size_t start = p;
                bool nulls = true;
                unsigned char kind;
                while (p < len && (kind = plain_.kind[static_cast<unsigned char>(bytes[p])]) <= BYTE_NULL) {
                    nulls = nulls && kind == BYTE_NULL;
                    p++;
                }
                const std::size_t n = p - start;
                if (n == 0 || n > MAX_FIELD_LENGTH || p >= len) {
                    plain = false;
                    break;
                }
                const unsigned char end = plain_.kind[static_cast<unsigned char>(bytes[p])];
                if (end != (f + 1 < fields ? BYTE_SEP : BYTE_END)) {
                    plain = false;
                    break;
                }
                p++;
                if (f < columns) {
                    const int a = plain_.column[f];
                    if (a < 0) continue;
                    const int code = plain_code(k, a, bytes + start, n, nulls);
                    if (code == -1) plain = false;
                    else if (code < 0) {
                        *result = code;
                        return at;
                    } else codes[a] = code;
                } else {
                    char text[MAX_FIELD_LENGTH + 1];
                    std::memcpy(text, bytes + start, n);
                    text[n] = '\0';
                    weight = parse_count(text);
                    if (errno != 0 || nulls) plain = false;
                }
            }
            if (!plain) return at;
            const std::size_t n = job_.set_index.size();
            for (std::size_t a = 0; a < n; a++)
                if (codes[a] > 0) seen(static_cast<int>(a), codes[a]);
            int r = countset_add_record(&k.cs, codes, weight);
            if (r == CSET_INEXACT) return at; // the reader marks it
            if (r < 0) {
                *result = r;
                return at;
            }
            (*lines)++;
            at = p;
        }
        return at;
    }

    // Reads one block on worker w.
    void read_block(Block* b, int w)
    {
        Worker& k = workers_[static_cast<std::size_t>(w)];
        b->worker = w;
        b->result = no_memory_status([&] {
            auto seen = [&](int a, int code) {
                std::vector<long long>& s = k.stamp[static_cast<std::size_t>(a)];
                if (static_cast<std::size_t>(code) >= s.size()) s.resize(static_cast<std::size_t>(code) + 16, -1);
                if (s[static_cast<std::size_t>(code)] == b->index) return;
                s[static_cast<std::size_t>(code)] = b->index;
                b->seen.emplace_back(a, k.cs.atts[static_cast<std::size_t>(a)].values[static_cast<std::size_t>(code - 1)]);
            };
            std::size_t from = 0, lines = 0;
            int r = 0;
            if (plain_.on && !b->after_cr) {
                // Attributes not in a column are unknown in every record.
                std::fill(k.codes.begin(), k.codes.end(), 0);
                from = plain_block(b, k, seen, &lines, &r);
                if (r < 0) return r;
            }
            b->lines = lines;
            if (from >= b->len) return 0;
            std::FILE* f = fmemopen(b->bytes.data() + from, b->len - from, "r");
            if (!f) return ERR_NO_MEMORY;
            TableReader* reader = k.reader.get();
            reader_open(reader, f, job_.reader->name);
            reader->at_start = 0;
            if (from == 0 && b->after_cr) reader->delimiter = '\r';
            for (;;) {
                r = attset_read_record(k.set.get(), reader, job_.mode, 0, 0);
                if (r < 0 || r == READ_END) break;
                r = count_instances(job_, k.set.get(), &k.coder, &k.cs, k.codes.data(), seen);
                if (r < 0) break;
            }
            b->lines += reader->record_number - 1;
            reader_close(reader);
            return r < 0 ? r : 0;
        });
    }

    void work(int w)
    {
        std::unique_lock<std::mutex> lock(mu_);
        for (;;) {
            wake_.wait(lock, [this] { return quit_ || !queue_.empty(); });
            if (queue_.empty()) return; // quit
            Block* b = queue_.front();
            queue_.pop_front();
            lock.unlock();
            read_block(b, w);
            lock.lock();
            b->done = true;
            done_.notify_all();
        }
    }

    // Joins a block read without a fault: its new values, in order.
    int join(Block* b)
    {
        for (const auto& [a, v] : b->seen) {
            int r = countset_value_code(cs_, a, v.data(), v.size());
            if (r < 0) return r;
            if (!(job_.mode & READ_FIXED_VALUES)) {
                Attribute* att = job_.set->atts[job_.set_index[static_cast<std::size_t>(a)]];
                if (attribute_find_value(att, v.c_str()) < 0 && attribute_add_field(att, v.data(), v.size(), 0) < 0)
                    return ERR_NO_MEMORY;
            }
        }
        joined_lines_ += b->lines;
        return 0;
    }

    // Fills blocks while there is room, hands them out, joins them in order.
    int drive(int helpers)
    {
        std::deque<Block*> order; // filled, not yet joined, in input order
        std::vector<Block*> free;
        for (Block& b : blocks_) free.push_back(&b);
        for (;;) {
            while (!(eof_ && carry_.empty()) && !free.empty()) {
                Block* b = free.back();
                free.pop_back();
                fill(b);
                if (b->len == 0) {
                    free.push_back(b);
                    continue;
                }
                order.push_back(b);
                if (helpers == 0) {
                    read_block(b, 0);
                    b->done = true;
                    break; // join it before the next
                }
                std::lock_guard<std::mutex> lock(mu_);
                queue_.push_back(b);
                wake_.notify_one();
            }
            if (order.empty()) break;
            Block* head = order.front();
            {
                std::unique_lock<std::mutex> lock(mu_);
                done_.wait(lock, [head] { return head->done; });
            }
            if (head->result < 0) {
                failed_ = head;
                return 0; // read again record by record once the workers stop
            }
            int r = join(head);
            if (r < 0) return r;
            order.pop_front();
            free.push_back(head);
        }
        if (read_failed_) {
            job_.set->reader = job_.reader;
            job_.set->error_code = ERR_READ;
            return ERR_READ;
        }
        return 0;
    }

    // A block with a fault: read again from its start with the table's
    // set, as the reading record by record reads it, for its error.
    int failed_block()
    {
        if (!failed_) return 0;
        Block* b = failed_;
        TableReader* reader = job_.reader;
        std::FILE* f = fmemopen(b->bytes.data(), b->len, "r");
        if (!f) return ERR_NO_MEMORY;
        std::FILE* input = reader->file;
        if (input && input != stdin) std::fclose(input);
        reader_open(reader, f, reader->name);
        reader->at_start = 0;
        reader->record_number = first_record_ + joined_lines_;
        if (b->after_cr) reader->delimiter = '\r';
        std::vector<int> codes(job_.set_index.size() + 1);
        int r = 0;
        for (;;) {
            r = attset_read_record(job_.set, reader, job_.mode, 0, 0);
            if (r < 0 || r == READ_END) break;
            r = count_instances(job_, job_.set, coder_, cs_, codes.data(), NoSeen{});
            if (r < 0) break;
        }
        // The bytes go with the blocks: the reader keeps no stream of them.
        std::fclose(reader->file);
        reader->file = nullptr;
        return r < 0 ? r : b->result;
    }

    const StreamJob& job_;
    CountSet* cs_;
    Coder* coder_;
    std::vector<Worker> workers_;
    std::vector<Block> blocks_;
    std::vector<char> carry_;
    bool after_cr_ = false;
    bool eof_ = false;
    bool read_failed_ = false;
    long long next_fill_ = 0;
    std::size_t first_record_ = 1;
    std::size_t joined_lines_ = 0;
    Block* failed_ = nullptr;
    PlainRecords plain_;
    std::mutex mu_;
    std::condition_variable wake_, done_;
    std::deque<Block*> queue_;
    bool quit_ = false;
};

} // namespace

int stream_count_current(const StreamJob& job, CountSet* cs)
{
    Coder coder = make_coder(job.set_index.size());
    std::vector<int> codes(job.set_index.size() + 1);
    return count_instances(job, job.set, &coder, cs, codes.data(), NoSeen{});
}

int stream_count(const StreamJob& job, CountSet* cs)
{
    return no_memory_status([&] {
        Coder coder = make_coder(job.set_index.size());
        long long cells = 0;
        for (const CountSetTable& t : cs->tables) cells += t.source < 0 ? t.cells : 0;
        const long long fit = STREAM_COUNT_BYTES / ((cells + 1) * static_cast<long long>(sizeof(CountCell) + 4));
        const int threads = thread_count(job.threads, fit < 1 ? 1 : fit);
        if (threads <= 1 || !cuttable(job.reader) || !job.reader->file) return count_sequential(job, cs, &coder);
        Pipeline pipeline(job, cs, &coder);
        return pipeline.run(threads);
    });
}
