// Squeeze: the run-length layer, then an optimal Huffman code for the
// symbols it gives (the 256 bytes and the end code), its tree stored as a
// table of nodes, the codes least significant bit first; the checksum in
// the header, the date, when there is one, after the end code.
//
// Two readings of the input. The first cuts it into blocks (runs.h) and
// counts them by byte and length. Huffman coding is already optimal on its
// symbols, so what is left to choose is how each run is sent: its copies
// one by one, or as "90 n" repeats, or a mix, and which counts n. That
// choice is made for the code lengths a first choice gives, and made again
// for the lengths that one gives, while the whole stream (table included)
// gets smaller. The second reading writes the stream as chosen.
#include <algorithm>
#include <map>
#include <memory>
#include <queue>
#include <vector>

#include "encode/runs.h"
#include "encode/stream.h"

namespace encode {
namespace {

constexpr int kSymbols = 257;  // the bytes, and the end code
constexpr int kEnd = 256;
constexpr uint16_t kEndWord = 0xFEFF;
constexpr uint16_t kMaxNodes = 256;
constexpr uint16_t kDateMark = 0xFF77;  // 77 FF
// Runs up to this long are counted in a table by byte and length; the
// longer ones, at most one per kShortRun bytes, in a map.
constexpr uint32_t kShortRun = 32;
// Past this many copies a run's cheapest form is worked out for the rest
// of it only, after repeats of the cheapest length for the bulk.
constexpr uint32_t kExactCopies = 2048;
constexpr int kMostRounds = 8;

using Prices = std::vector<uint32_t>;  // bits per symbol

// The cheapest way to send t copies of a byte after the run's first, for
// t up to some length: each copy by itself at `literal` bits, or n - 1 at
// once as "90 n" (the 90's bits and n's). step[t]: 0 for a copy sent by
// itself last, else the number of copies the last repeat adds.
class RunPlan {
 public:
  RunPlan(uint32_t literal, const Prices& price) : literal_(literal) {
    for (uint32_t m = 1; m <= kLongestRepeat; ++m) repeat_[m] = price[kRunMark] + price[m + 1];
    // The repeat that costs least a copy, for the bulk of a long run.
    bulk_ = 1;
    for (uint32_t m = 2; m <= kLongestRepeat; ++m)
      if (uint64_t(repeat_[m]) * bulk_ < uint64_t(repeat_[bulk_]) * m) bulk_ = m;
    cost_.push_back(0);
    step_.push_back(0);
  }

  // Calls repeat(m) for each repeat of m copies and copy() for each copy
  // sent by itself, for t copies in all.
  template <class Repeat, class Copy>
  void walk(uint64_t t, Repeat&& repeat, Copy&& copy) {
    if (t > kExactCopies) {
      uint64_t bulk = (t - kExactCopies + bulk_ - 1) / bulk_;
      repeat(bulk_, bulk);
      t -= bulk * bulk_;
    }
    extend(uint32_t(t));
    while (t > 0) {
      uint32_t m = step_[t];
      if (m == 0) {
        copy();
        --t;
      } else {
        repeat(m, 1);
        t -= m;
      }
    }
  }

 private:
  void extend(uint32_t t) {
    while (cost_.size() <= t) {
      uint32_t u = uint32_t(cost_.size());
      uint64_t best = uint64_t(cost_[u - 1]) + literal_;
      uint32_t how = 0;
      for (uint32_t m = 1; m <= kLongestRepeat && m <= u; ++m) {
        uint64_t c = uint64_t(cost_[u - m]) + repeat_[m];
        if (c < best) {
          best = c;
          how = m;
        }
      }
      cost_.push_back(uint32_t(best));
      step_.push_back(uint8_t(how));
    }
  }

  uint32_t literal_;
  uint32_t repeat_[kLongestRepeat + 1] = {};
  uint32_t bulk_;
  std::vector<uint32_t> cost_;
  std::vector<uint8_t> step_;
};

// The plans of one set of prices: one for each price a copy can have.
class Plans {
 public:
  explicit Plans(const Prices& price) : price_(price) {}
  RunPlan& of(uint8_t byte) {
    uint32_t a = price_[byte];
    if (a >= plans_.size()) plans_.resize(a + 1);
    if (!plans_[a]) plans_[a].reset(new RunPlan(a, price_));
    return *plans_[a];
  }

 private:
  Prices price_;
  std::vector<std::unique_ptr<RunPlan>> plans_;  // by price
};

// Sends a block as the plan has it: emit(symbol, times).
template <class Emit>
void send_block(Plans& plans, uint8_t byte, uint64_t length, uint64_t times, Emit&& emit) {
  if (byte == kRunMark) {
    for (uint64_t i = 0; i < length; ++i) {
      emit(kRunMark, times);
      emit(0, times);
    }
    return;
  }
  emit(byte, times);
  if (length == 1) return;
  plans.of(byte).walk(
      length - 1,
      [&](uint32_t m, uint64_t n) {
        for (uint64_t i = 0; i < n; ++i) {
          emit(kRunMark, times);
          emit(int(m + 1), times);
        }
      },
      [&] { emit(byte, times); });
}

// The input's blocks, counted.
struct Census {
  std::vector<uint64_t> short_runs = std::vector<uint64_t>(256 * (kShortRun + 1));
  std::map<std::pair<uint8_t, uint64_t>, uint64_t> long_runs;
  uint64_t& short_run(uint8_t b, uint64_t length) {
    return short_runs[size_t(b) * (kShortRun + 1) + length];
  }

  void add(uint8_t b, uint64_t length) {
    if (length <= kShortRun)
      ++short_run(b, length);
    else
      ++long_runs[{b, length}];
  }

  template <class Block>
  void each(Block&& block) {
    for (int b = 0; b < 256; ++b)
      for (uint32_t l = 1; l <= kShortRun; ++l)
        if (uint64_t n = short_run(uint8_t(b), l)) block(uint8_t(b), l, n);
    for (const auto& [key, n] : long_runs) block(key.first, key.second, n);
  }
};

// A Huffman code: its table of nodes and each symbol's code, the first
// bit to send the lowest.
struct Code {
  uint16_t nodes = 0;
  uint16_t table[kMaxNodes][2] = {};
  uint64_t bits[kSymbols] = {};
  uint8_t length[kSymbols] = {};  // 0: the symbol has no code
};

uint16_t leaf_word(int sym) { return sym == kEnd ? kEndWord : uint16_t(0xFFFF - sym); }

// The optimal code for the counts. Of two subtrees of equal weight the
// lower is joined first (then the one made first), which of all optimal
// trees gives one of the least depth. Nodes are numbered from the root,
// level by level.
void build_code(const std::vector<uint64_t>& freq, Code& code) {
  code = Code{};
  struct Item {
    uint64_t weight;
    uint32_t height;
    uint32_t order;
    int id;  // a symbol below kSymbols, else kSymbols + the node made
    bool operator>(const Item& o) const {
      if (weight != o.weight) return weight > o.weight;
      if (height != o.height) return height > o.height;
      return order > o.order;
    }
  };
  std::priority_queue<Item, std::vector<Item>, std::greater<Item>> queue;
  uint32_t order = 0;
  for (int s = 0; s < kSymbols; ++s)
    if (freq[size_t(s)] > 0) queue.push({freq[size_t(s)], 0, order++, s});
  std::vector<std::pair<int, int>> made;  // children of each node made
  if (queue.size() == 1) {
    int s = queue.top().id;
    code.nodes = 1;
    code.table[0][0] = code.table[0][1] = leaf_word(s);
    code.length[s] = 1;
    return;
  }
  while (queue.size() > 1) {
    Item a = queue.top();
    queue.pop();
    Item b = queue.top();
    queue.pop();
    made.emplace_back(a.id, b.id);
    queue.push({a.weight + b.weight, std::max(a.height, b.height) + 1, order++,
                kSymbols + int(made.size()) - 1});
  }
  // Level by level from the root: each node's number, its children's
  // entries, and the codes.
  struct Visit {
    int id;
    uint64_t bits;
    int depth;
  };
  std::vector<Visit> level = {{queue.top().id, 0, 0}};
  uint16_t number = 0;
  for (size_t i = 0; i < level.size(); ++i) {
    Visit v = level[i];
    uint16_t here = number++;
    const std::pair<int, int>& kids = made[size_t(v.id - kSymbols)];
    int children[2] = {kids.first, kids.second};
    for (int side = 0; side < 2; ++side) {
      int c = children[side];
      uint64_t bits = v.bits | uint64_t(side) << v.depth;
      if (c < kSymbols) {
        code.table[here][side] = leaf_word(c);
        code.bits[c] = bits;
        code.length[c] = uint8_t(v.depth + 1);
      } else {
        // Its number: the nodes before it in the level order.
        code.table[here][side] = uint16_t(level.size());
        level.push_back({c, bits, v.depth + 1});
      }
    }
  }
  code.nodes = number;
}

uint64_t stream_bits(const std::vector<uint64_t>& freq, const Code& code) {
  uint64_t bits = 32 * uint64_t(code.nodes);
  for (int s = 0; s < kSymbols; ++s) bits += freq[size_t(s)] * code.length[s];
  return bits;
}

// The counts each symbol would have, sent as `plans` price them.
std::vector<uint64_t> symbol_counts(Census& census, Plans& plans) {
  std::vector<uint64_t> freq(kSymbols, 0);
  census.each([&](uint8_t b, uint64_t length, uint64_t n) {
    send_block(plans, b, length, n, [&](int sym, uint64_t times) { freq[size_t(sym)] += times; });
  });
  freq[kEnd] = 1;
  return freq;
}

// The prices a code sets: its lengths, and for a symbol without a code a
// bit more than the longest.
Prices prices_of(const Code& code) {
  uint32_t longest = 0;
  for (int s = 0; s < kSymbols; ++s) longest = std::max<uint32_t>(longest, code.length[s]);
  Prices p(kSymbols);
  for (int s = 0; s < kSymbols; ++s) p[size_t(s)] = code.length[s] ? code.length[s] : longest + 1;
  return p;
}

}  // namespace

bool encode_squeeze(Encoding& e, const Options& options) {
  std::vector<uint8_t> piece(Reader::kPieceBytes);
  Census census;
  {
    Reader reader(e.input, e.size);
    RunCutter cutter;
    auto count = [&](uint8_t b, uint64_t length) { census.add(b, length); };
    while (size_t n = reader.read(piece.data(), piece.size())) cutter.feed(piece.data(), n, count);
    cutter.finish(count);
    if (!reader.whole()) {
      e.reading_failed(reader);
      return false;
    }
    e.result.checksum = reader.sum();
  }

  // The choice of runs, made again for the lengths it gives while the
  // stream gets smaller. The first round prices every symbol alike.
  Plans plans(Prices(kSymbols, 8));
  std::vector<uint64_t> freq = symbol_counts(census, plans);
  Code code;
  build_code(freq, code);
  uint64_t best = stream_bits(freq, code);
  for (int round = 1; round < kMostRounds; ++round) {
    Plans next(prices_of(code));
    std::vector<uint64_t> f = symbol_counts(census, next);
    Code c;
    build_code(f, c);
    uint64_t bits = stream_bits(f, c);
    if (bits >= best) break;
    best = bits;
    plans = std::move(next);
    code = c;
  }

  ByteOutput& out = e.out;
  out.put(0x76);
  out.put(0xFF);
  out.put_word(e.result.checksum);
  out.put_bytes(e.header.data(), e.header.size());
  out.put_word(code.nodes);
  for (uint16_t i = 0; i < code.nodes; ++i) {
    out.put_word(code.table[i][0]);
    out.put_word(code.table[i][1]);
  }

  LsbBitWriter bits(out);
  bool unknown = false;
  auto emit = [&](int sym, uint64_t times) {
    if (code.length[sym] == 0) {
      unknown = true;
      return;
    }
    for (uint64_t i = 0; i < times; ++i) bits.put(code.bits[sym], code.length[sym]);
  };
  Reader reader(e.input, e.size);
  RunCutter cutter;
  auto send = [&](uint8_t b, uint64_t length) { send_block(plans, b, length, 1, emit); };
  while (size_t n = reader.read(piece.data(), piece.size())) {
    cutter.feed(piece.data(), n, send);
    if (out.failed()) return false;
  }
  cutter.finish(send);
  if (!reader.whole()) {
    e.reading_failed(reader);
    return false;
  }
  if (unknown || reader.sum() != e.result.checksum) {
    e.result.outcome = Outcome::kInputChanged;
    e.result.detail = "the input's bytes changed between its two readings";
    return false;
  }
  emit(kEnd, 1);
  bits.align();
  if (options.squeeze_date.present) {
    uint16_t date = options.squeeze_date.date, time = options.squeeze_date.time;
    out.put_word(kDateMark);
    out.put_word(date);
    out.put_word(time);
    out.put_word(uint16_t(kDateMark + date + time));
  }
  e.result.input_size = e.size;
  return true;
}

}  // namespace encode
