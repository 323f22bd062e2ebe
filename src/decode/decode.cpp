// The one entry for all five formats: the header read, the format's body
// run, and the verdict drawn from how it ended.
#include "decode/decode.h"

#include "decode/stream.h"

namespace decode {
namespace {

// These wrappers give the decoders one signature, so kBodies can hold them; both CrLZH generations
// share a decoder and differ only in the number passed.
bool squeeze_body(Decoding& d) { return decode_squeeze(d); }
bool crunch1_body(Decoding& d) { return decode_crunch1(d); }
bool crunch2_body(Decoding& d) { return decode_crunch2(d); }
bool crlzh1_body(Decoding& d) { return decode_crlzh(d, 6); }
bool crlzh2_body(Decoding& d) { return decode_crlzh(d, 5); }

// Each method's decoder, by the method's place in Method.
bool (*const kBodies[])(Decoding&) = {
    nullptr, squeeze_body, crunch1_body, crunch2_body, crlzh1_body, crlzh2_body,
};
// Compares the counts alone, 6 entries against 5 + 1; their order has to follow Method by hand.
static_assert(sizeof kBodies / sizeof kBodies[0] == size_t(Method::kCrLzh2) + 1,
              "a decoder for every method");

bool run_body(Decoding& d, Method method) {
  bool (*body)(Decoding&) = kBodies[size_t(method)];
  return body != nullptr && body(d);
}

// The verdict once the body has run: why it stopped, or what the checksum
// says.
void conclude(Decoding& d, bool finished) {
  Result& r = d.result;
  // Flushed before the size, the sum and stopped() are read, since handing on the last piece can
  // itself fail.
  bool flushed = d.out.flush();
  r.decoded_size = d.out.size();
  r.computed_checksum = d.out.sum();
  r.used_whole_sectors = d.in.beyond_given();
  // Specific causes are tested first: a failed read or a stopped output can also leave the body
  // unfinished, and would otherwise be reported as damage.
  if (d.in.read_failed()) {
    r.outcome = Outcome::kReadFailed;
    r.error = d.in.error();
  } else if (d.out.stopped() == Output::Stop::kSink) {
    r.outcome = Outcome::kSinkFailed;
    r.error = d.out.error();
  } else if (d.out.stopped() == Output::Stop::kCap) {
    r.outcome = Outcome::kDamaged;
    r.damaged_at = d.in.taken();
    r.detail = "output exceeds " + std::to_string(kOutputCap) + " bytes";
  } else if (!finished || !flushed) {
    r.outcome = Outcome::kDamaged;
    r.damaged_at = d.in.taken();
    // A body that noted its own damage keeps its detail.
    if (!d.damage_noted) d.damaged("data cut short (no end code)");
  } else if (r.stored_checksum == r.computed_checksum) {
    r.outcome = Outcome::kGood;
  } else if (r.header.method == Method::kCrLzh2 && r.decoded_size > 0 &&
             r.stored_checksum == uint16_t(r.computed_checksum + d.out.first())) {
    // For output "AB" the sum is 65 + 66 = 131, and a stored 131 + 65 = 196 passes too, modulo
    // 65536.
    r.outcome = Outcome::kGood;
    r.checksum_counts_first_byte_twice = true;
  } else {
    r.outcome = Outcome::kChecksumMismatch;
  }
}

}  // namespace

Result decode(bytes::Source& source, uint64_t given, bytes::Sink& sink) {
  Result r;
  Decoding d(source, given, sink, r);
  uint8_t head[kHeaderBytesMax];
  size_t have = d.in.peek(head, sizeof head);
  if (d.in.read_failed()) {
    r.outcome = Outcome::kReadFailed;
    r.error = d.in.error();
    return r;
  }
  r.outcome = read_header(head, have, r.header, r.detail);
  if (r.outcome != Outcome::kGood) return r;
  d.in.skip(r.header.data_offset);
  // Set before the body runs, so a format whose checksum follows its end code can still replace
  // it.
  r.stored_checksum = r.header.header_checksum;
  conclude(d, run_body(d, r.header.method));
  return r;
}

}  // namespace decode
