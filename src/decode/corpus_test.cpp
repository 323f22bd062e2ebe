// Every compressed member of the corpus, both folders, and the compressed
// files standing on their own there, through the one entry point: its
// method, the original name its header gives, and its verdict; decoded
// size and SHA-256 where the format notes list them, the damage as they
// describe it. The methods and names were written down from reading the
// members' header bytes.
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "decode/decode.h"
#include "support/decode_testing.h"

namespace decode {
namespace {

using namespace decode_testing;

// What a row expects, finer than the decoder's own Outcome: the first three values all stand for
// Outcome::kGood and are told apart by two flags of the Result. A value added here must also be
// worked into DecodesAsListed, where anything that is neither good nor kDamaged is taken for a
// checksum mismatch.
enum class Verdict {
  kGood,
  // The stored checksum is then the computed one plus the first decoded byte, in 16 bits, and the
  // decoder must say so in checksum_counts_first_byte_twice.
  kGoodFirstByteTwice,    // its writer added the first byte to the checksum again
  // The decoder must report used_whole_sectors, and the plain checksum must match, as for kGood.
  kGoodFromWholeSectors,  // the pad count cuts its data short
  // The decoded size can still be listed and is then checked, as the 8832 bytes of KOST.ART are.
  kChecksumMismatch,
  // The bytes that reached the sink before the damage still count as the decoded size, so a row
  // can list them: 356 for the member of AT.LBR.
  kDamaged,
};

// One compressed member and what decoding it must give. Rows are filled by position, so the order
// of the fields is the order of the columns in kRows; sha256 comes last with a default, which lets
// a row without a hash end at its detail.
struct Row {
  // Spelled with its folder and in the case that corpus_libraries gives, since the coverage test
  // compares these strings exactly.
  const char* library;  // relative to the corpus folder
  // Never a null pointer, because row_label and is_standalone read its first character.
  const char* member;   // "" for a compressed file of its own
  // Checked twice, against method_of before the decoding and against the header in the Result
  // after it.
  Method method;
  // Compared byte for byte, so trailing blanks ("READ.ME ") and set top bits belong to it: "\xCD"
  // is an M (0x4D) with bit 7 on. A hex escape takes in every hex digit after it, so a letter A to
  // F or a digit that follows one needs the literal split in two.
  const char* name;     // the original name as stored
  // As 0 turns the size check off, a member that decodes to nothing could not be listed as such.
  uint64_t decoded;     // 0: not listed
  Verdict verdict;
  // Must be "" for every other verdict, since the test compares it in all rows and so also proves
  // that no detail is given where nothing is damaged.
  const char* detail;   // of damage
  // nullptr skips the hash check. The damaged rows and the checksum mismatches list a size but no
  // hash.
  const char* sha256 = nullptr;
};

// Makes the test name of a row from the library's file name and the member. GoogleTest takes only
// letters, digits and underscores there, and wants each name once in the suite:
// "compressed/CHOP-APP.LBR" with "CHOP/APP.CYM" becomes CHOP_APP_LBR_CHOP_APP_CYM. Two members
// that differ only in punctuation would get the same name, as would libraries of one file name in
// both folders holding a member of the same name.
std::string row_label(const Row& r) {
  std::string s = r.library;
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so a name from the top folder is
  // kept whole.
  s = s.substr(s.rfind('/') + 1);
  // A file of its own gets no underscore and no second part: 555_IC_BQS.
  if (*r.member) s += std::string("_") + r.member;
  // Works on the string in place, by reference. The cast below is needed because isalnum is
  // undefined for a negative char.
  for (char& c : s)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return s;
}

// GoogleTest finds this by the namespace of Row and uses it to show the parameter of a failing
// test; without it the struct would be shown as raw bytes.
void PrintTo(const Row& r, std::ostream* os) { *os << r.library << " " << r.member; }

// Short forms for the table and the comparisons below. A bare kGood, kDamaged or kChecksumMismatch
// is thus the row's Verdict, while the decoder's result is written with Outcome:: in front.
constexpr Verdict kGood = Verdict::kGood;
constexpr Verdict kGoodFirstByteTwice = Verdict::kGoodFirstByteTwice;
constexpr Verdict kGoodFromWholeSectors = Verdict::kGoodFromWholeSectors;
constexpr Verdict kChecksumMismatch = Verdict::kChecksumMismatch;
constexpr Verdict kDamaged = Verdict::kDamaged;

// Neither the method nor the stored name can be worked out from a member's name, so both are
// written out in each row. ZZ0 is kCrunch2 in ACPOZ8D1.LBR but kCrunch1 in FINDF26.LBR,
// HIPEDIT.OQJ holds HIPEDIT.COM, and TSCRN.DQC holds a name in lower case. The wording of the
// damage differs by method too: a squeezed member without its end code gives "no end code (data
// cut short)", a crunched one "data cut short (no end code)". A new compressed member in the
// corpus needs a row here, or the coverage test at the end fails.
const Row kRows[] = {
    {"ACPOZ8D1.LBR", "ACPOZ8D1.ZZ0", Method::kCrunch2, "ACPOZ8D1.Z80", 1152, kGood, "",
      "d02764bed69b2a2646326199dfe5f7df2cab508f7a878863c66aeda3410d41aa"},
    {"AT.LBR", "@.CZM", Method::kCrunch2, "@.COM", 356, kDamaged, "undefined code 383 (next free 364)"},
    {"COLDBOOT.LBR", "COLDBOOT.CZM", Method::kCrunch2, "COLDBOOT.COM", 0, kGood, ""},
    {"COLDBOOT.LBR", "COLDBOOT.DZC", Method::kCrunch2, "COLDBOOT.DOC", 0, kGood, ""},
    {"GOTOLINE.LBR", "GOTOLINE.DZC", Method::kCrunch2, "GOTOLINE.DOC", 0, kGood, ""},
    {"KILLZR.LBR", "KILLZR.ZZ0", Method::kCrunch2, "KILLZR.Z80", 0, kGood, ""},
    {"RELCPM.LBR", "REL.AZM", Method::kCrunch2, "REL.ASM", 0, kGood, ""},
    {"RELCPM.LBR", "RELCPM.DZC", Method::kCrunch2, "RELCPM.DOC", 0, kGood, ""},
    {"RELCPM.LBR", "RELCPM.SZB", Method::kCrunch2, "RELCPM.SUB", 0, kGood, ""},
    {"RELCPM.LBR", "RELED.SZB", Method::kCrunch2, "RELED.SUB", 0, kGood, ""},
    {"RELCPM.LBR", "RELHDR.AZM", Method::kCrunch2, "RELHDR.ASM", 0, kGood, ""},
    {"RELCPM.LBR", "RELS.UZL", Method::kCrunch2, "RELS.UTL", 0, kGood, ""},
    {"TABLECRC.LBR", "TABLECRC.CQ", Method::kSqueeze, "TABLECRC.C", 0, kGood, ""},
    {"WSSETDRU.LBR", "WS0.CZM", Method::kCrunch2, "WS0.COM", 0, kGood, ""},
    {"WSSETDRU.LBR", "WS0/WS15.IZF", Method::kCrunch2, "WS0/WS15.INF", 1024, kGood, "",
      "8627ef2beb0fdcc403a9bd111ea1b4b6202dbfc50583094fc5b1985d95a0b8e2"},
    {"WSSETDRU.LBR", "WS15.CZM", Method::kCrunch2, "WS15.COM", 0, kGood, ""},
    {"compressed/555-IC.BQS", "", Method::kSqueeze, "555-IC.BAS", 0, kGood, ""},
    {"compressed/ACOPY30.LBR", "ACOPY30.CYM", Method::kCrLzh1, "ACOPY30.CO\xCD", 0, kGood, ""},
    {"compressed/ACOPY30.LBR", "ACOPY30.DYC", Method::kCrLzh1, "ACOPY30.DOC", 0, kGood, ""},
    {"compressed/ACOPY30.LBR", "ACOPY30.HYP", Method::kCrLzh1, "ACOPY30.HLP", 0, kGood, ""},
    {"compressed/ACOPY30.LBR", "ACOPY30.HYS", Method::kCrLzh1, "ACOPY30.HI\xD3", 0, kGood, ""},
    {"compressed/ACOPY30.LBR", "ACOPY30.PYT", Method::kCrLzh1, "ACOPY30.PAT", 0, kGood, ""},
    {"compressed/ACOPY30.LBR", "CP/M30.MYG", Method::kCrLzh1, "CP/M30.MS\xC7", 0, kGood, ""},
    {"compressed/ACOPY30.LBR", "MDISK.MYG", Method::kCrLzh1, "MDISK.MS\xC7", 0, kGood, ""},
    {"compressed/AMP8ZU11.LBR", "AMP8ZU11.DZC", Method::kCrunch2, "AMP8ZU11.DO\xC3", 0, kGood, ""},
    {"compressed/AMP8ZU11.LBR", "AMP11COM.LYR", Method::kCrLzh2, "AMP11COM.LBR", 22784, kGood, "",
      "09f4d19b250a73c04d8418817d7fc43cd65a3765093c123147ef1b124d14e90c"},
    {"compressed/AMP8ZU11.LBR", "AMP11HLP.LYR", Method::kCrLzh2, "AMP11HLP.LBR", 0, kGood, ""},
    {"compressed/AMP8ZU11.LBR", "AMP11SRC.LYR", Method::kCrLzh2, "AMP11SRC.LBR", 190208, kGood, "",
      "f78b0e0823116c28d650d727d31ddc3c07010134049fd846273ebf2246bddcf5"},
    {"compressed/BOOTROMS.LBR", "56KB.RYM", Method::kCrLzh1, "56KB.ROM", 4096, kGood, "",
      "1a5cf3981a7f24485a08dbc6d79e9c6b07789655d1f6480e4bc48fae3203ec5e"},
    {"compressed/BOOTROMS.LBR", "BN54.RYM", Method::kCrLzh1, "BN54.ROM", 0, kGood, ""},
    {"compressed/BOOTROMS.LBR", "BN56.RYM", Method::kCrLzh1, "BN56.ROM", 0, kGood, ""},
    {"compressed/BOOTROMS.LBR", "BN60.RYM", Method::kCrLzh1, "BN60.ROM", 0, kGood, ""},
    {"compressed/CHOP-APP.LBR", "CHOP/APP.CYM", Method::kCrLzh2, "CHOP/APP.COM", 0, kGood, ""},
    {"compressed/CHOP-APP.LBR", "CHOP/APP.CYN", Method::kCrLzh2, "CHOP/APP.CHN", 0, kGood, ""},
    {"compressed/CHOP-APP.LBR", "CHOP/APP.DYC", Method::kCrLzh2, "CHOP/APP.DOC", 1792, kGood, "",
      "487b210d18efb5f83b59abde753024708e72b84eb4f3f5cd180d9473c9bc2839"},
    {"compressed/DF11R.LBR", "DF11R.CZM", Method::kCrunch2, "DF11R.COM", 0, kGood, ""},
    {"compressed/DF11R.LBR", "DF11R.DZC", Method::kCrunch2, "DF11R.DOC", 5760, kGoodFromWholeSectors, "",
      "e259f0af6bf551e2ec233bebfee4cdca8d1bb8435b1ea848c1338f2d4c030fba"},
    {"compressed/EBC-11.LBR", "BDSZ.AYT", Method::kCrLzh2, "BDSZ.ART", 0, kGood, ""},
    {"compressed/EBC-11.LBR", "BUGS.AYT", Method::kCrLzh2, "BUGS.ART", 0, kGood, ""},
    {"compressed/EBC-11.LBR", "EBC-11.TYC", Method::kCrLzh2, "EBC-11.TOC", 0, kGood, ""},
    {"compressed/EBC-11.LBR", "HISTORY.AYT", Method::kCrLzh2, "HISTORY.ART", 0, kGood, ""},
    {"compressed/EBC-11.LBR", "KOST.AYT", Method::kCrLzh2, "KOST.ART", 8832, kChecksumMismatch, ""},
    {"compressed/EBC-11.LBR", "LLL.AYT", Method::kCrLzh2, "LLL.ART", 0, kGood, ""},
    {"compressed/EBC-11.LBR", "SCS.AYT", Method::kCrLzh2, "SCS.ART", 0, kGood, ""},
    {"compressed/EBC-11.LBR", "TRENTON.AYT", Method::kCrLzh2, "TRENTON.ART", 0, kGood, ""},
    {"compressed/EBC-11.LBR", "YASBEC.AYT", Method::kCrLzh2, "YASBEC.ART", 0, kGood, ""},
    {"compressed/FILTX2.LBR", "FILTX2.IQF", Method::kSqueeze, "FILTX2.INF", 1920, kGood, "",
      "b04ce5b784b0fce812e5fbacd3e5b4ed7c70ee97d16e82e7e62e3c9f49aa87b1"},
    {"compressed/FINDF26.LBR", "FINDF26.ZZ0", Method::kCrunch1, "FINDF26.Z80", 28800, kGood, "",
      "4ce687d76b7a118d9a3c1c27617ed1d6fe13dc967008fbb9ee94238baa1beb5d"},
    {"compressed/HIPPO11C.LBR", "--READ.MQ", Method::kSqueeze, "--READ.ME", 0, kGood, ""},
    {"compressed/HIPPO11C.LBR", "-MANUAL.TQT", Method::kSqueeze, "-MANUAL.TXT", 0, kGood, ""},
    {"compressed/HIPPO11C.LBR", "-MANUAL.WQ", Method::kSqueeze, "-MANUAL.WS", 0, kGood, ""},
    {"compressed/HIPPO11C.LBR", "HIPEDIT.OQJ", Method::kSqueeze, "HIPEDIT.COM", 0, kGood, ""},
    {"compressed/HIPPO11C.LBR", "HIPINIT.OQJ", Method::kSqueeze, "HIPINIT.COM", 0, kGood, ""},
    {"compressed/HIPPO11C.LBR", "HIPPRICE.OQJ", Method::kSqueeze, "HIPPRICE.COM", 0, kGood, ""},
    {"compressed/HIPPO11C.LBR", "HIPREPRT.OQJ", Method::kSqueeze, "HIPREPRT.COM", 0, kGood, ""},
    {"compressed/HIPPO11C.LBR", "HIPSECUR.OQJ", Method::kSqueeze, "HIPSECUR.COM", 0, kGood, ""},
    {"compressed/HIPPO11C.LBR", "STOCKS.PQR", Method::kSqueeze, "STOCKS.PUR", 256, kGood, "",
      "79d096edbd1781221ef84cde1998b70e97baa26cebff9115e38cddb13fa75283"},
    {"compressed/HIPPO11C.LBR", "STOCKS.SQC", Method::kSqueeze, "STOCKS.SEC", 0, kGood, ""},
    {"compressed/IMPATCH.LBR", "IMPATCH.DQC", Method::kSqueeze, "IMPATCH.DOC", 3932, kDamaged, "no end code (data cut short)"},
    {"compressed/K10FMT.LBR", "FORMAT.CYM", Method::kCrLzh2, "FORMAT.COM", 0, kGood, ""},
    {"compressed/K10FMT.LBR", "FORMAT.DYC", Method::kCrLzh2, "FORMAT.DOC", 0, kGood, ""},
    {"compressed/K10FMT.LBR", "K10FBAD.CYM", Method::kCrLzh2, "K10FBAD.COM", 0, kGood, ""},
    {"compressed/K10FMT.LBR", "READ.MY", Method::kCrLzh2, "READ.ME ", 2048, kGood, "",
      "ec3eaa2b4b0fa4d1ebc772f50cf79eb2347387894d458d520f9abf0bae519525"},
    {"compressed/LDSK20.LBR", "LDSK11.DZC", Method::kCrunch1, "LDSK11.DOC", 3840, kGood, "",
      "04b4dc6a411bdc542f0d0456417231909a58c9f150b547dd00ac07eac2593903"},
    {"compressed/LDSK20.LBR", "LDSK20.UZD", Method::kCrunch1, "LDSK20.UPD", 0, kGood, ""},
    {"compressed/LIST-LOG.LBR", "HAMLOG.BQS", Method::kSqueeze, "HA\xCD\xCCOG.BAS", 11776, kGood, "",
      "8ab419066d70bb90e7505bb3adc7d6f8c598670687be1a4fd315c7b82e7ae22f"},
    {"compressed/LIST-LOG.LBR", "HAMLOG.DQC", Method::kSqueeze, "HAMLOG.DOC", 0, kGood, ""},
    {"compressed/LIST-LOG.LBR", "LIST/LOG.BQS", Method::kSqueeze, "LI\xD3\xD4/LOG.BAS", 0, kGood, ""},
    {"compressed/LIST-LOG.LBR", "LIST/LOG.DQC", Method::kSqueeze, "LIST/LOG.DOC", 0, kGood, ""},
    {"compressed/LPAK10-F.LQR", "", Method::kSqueeze, "LPAK10-F.LBR", 0, kGood, ""},
    {"compressed/MBGAMES5.LBR", "PICTURE.BYS", Method::kCrLzh1, "PICTURE.BAS", 8704, kGood, "",
      "f73de9e01579e49dfefdfdd61dba5ad69d6e833efe917f61649968081cf1031b"},
    {"compressed/MBGAMES5.LBR", "PIGLATIN.BYS", Method::kCrLzh1, "PIGLATIN.BAS", 0, kGood, ""},
    {"compressed/MBGAMES5.LBR", "PINGPONG.BYS", Method::kCrLzh1, "PINGPONG.BAS", 0, kGood, ""},
    {"compressed/MBGAMES5.LBR", "PIZZA.BYS", Method::kCrLzh1, "PIZZA.BAS", 0, kGood, ""},
    {"compressed/MBGAMES5.LBR", "POETRY.BYS", Method::kCrLzh1, "POETRY.BAS", 0, kGood, ""},
    {"compressed/MBGAMES5.LBR", "POKER.BYS", Method::kCrLzh1, "POKER.BAS", 0, kGood, ""},
    {"compressed/MBGAMES5.LBR", "QUBIC.BYS", Method::kCrLzh1, "QUBIC.BAS", 0, kGood, ""},
    {"compressed/MBGAMES5.LBR", "QUEEN.BYS", Method::kCrLzh1, "QUEEN.BAS", 0, kGood, ""},
    {"compressed/MBGAMES5.LBR", "QUEST.BYS", Method::kCrLzh1, "QUEST.BAS", 0, kGood, ""},
    {"compressed/MBGAMES5.LBR", "REVERSE.BYS", Method::kCrLzh1, "REVERSE.BAS", 0, kGood, ""},
    {"compressed/MBGAMES5.LBR", "RND-WALK.BYS", Method::kCrLzh1, "RND-WALK.BAS", 0, kGood, ""},
    {"compressed/MBGAMES5.LBR", "ROCKET.BYS", Method::kCrLzh1, "ROCKET.BAS", 0, kGood, ""},
    {"compressed/MBGAMES5.LBR", "ROCKSP.BYS", Method::kCrLzh1, "ROCKSP.BAS", 0, kGood, ""},
    {"compressed/MBGAMES5.LBR", "ROULETTE.BYS", Method::kCrLzh1, "ROULETTE.BAS", 0, kGood, ""},
    {"compressed/MBGAMES5.LBR", "RUSROU.BYS", Method::kCrLzh1, "RUSROU.BAS", 0, kGood, ""},
    {"compressed/MBGAMES5.LBR", "SALVO.BYS", Method::kCrLzh1, "SALVO.BAS", 0, kGood, ""},
    {"compressed/MBGAMES5.LBR", "SEARCH.BYS", Method::kCrLzh1, "SEARCH.BAS", 0, kGood, ""},
    {"compressed/MBGAMES5.LBR", "SINEWAVE.BYS", Method::kCrLzh1, "SINEWAVE.BAS", 0, kGood, ""},
    {"compressed/MBGAMES5.LBR", "SLALOM.BYS", Method::kCrLzh1, "SLALOM.BAS", 0, kGood, ""},
    {"compressed/MBGAMES5.LBR", "SLOTS.BYS", Method::kCrLzh1, "SLOTS.BAS", 0, kGood, ""},
    {"compressed/MBGAMES5.LBR", "SMART.BYS", Method::kCrLzh1, "SMART.BAS", 0, kGood, ""},
    {"compressed/MBGAMES5.LBR", "SMURF.BYS", Method::kCrLzh1, "SMURF.BAS", 0, kGood, ""},
    {"compressed/OCP145C.LBR", "OCP.LZB", Method::kCrunch2, "OCP.LIB", 5376, kGood, "",
      "c02550e8f24ece93fc1bf714eb281438a0087d48e7ecc4d9b7932faf15d903e6"},
    {"compressed/OCP145C.LBR", "OCP145C.AZM", Method::kCrunch2, "OCP145C.AS\xCD", 0, kGood, ""},
    {"compressed/OCP145C.LBR", "SYSDEF.LZB", Method::kCrunch2, "SYSDEF.LI\xC2", 0, kGood, ""},
    {"compressed/OCP145C.LBR", "Z80MAC.LZB", Method::kCrunch2, "Z80MAC.LI\xC2", 0, kGood, ""},
    {"compressed/PBBSUP50.LBR", "APBBS.SYB", Method::kCrLzh1, "APBBS.SUB", 0, kGood, ""},
    {"compressed/PBBSUP50.LBR", "BULLETIN.PYS", Method::kCrLzh1, "BULLETIN.PBS", 0, kGood, ""},
    {"compressed/PBBSUP50.LBR", "MAILMENU.PYS", Method::kCrLzh1, "MAILMENU.PBS", 0, kGood, ""},
    {"compressed/PBBSUP50.LBR", "NEWS.YYY", Method::kCrLzh1, "NEWS.   ", 0, kGood, ""},
    {"compressed/PBBSUP50.LBR", "NEWSA.YYY", Method::kCrLzh1, "NEWSA.   ", 0, kGood, ""},
    {"compressed/PBBSUP50.LBR", "NEWSERR.PYS", Method::kCrLzh1, "NEWSERR.PBS", 0, kGood, ""},
    {"compressed/PBBSUP50.LBR", "ONEMENU.PYS", Method::kCrLzh1, "ONEMENU.PBS", 0, kGood, ""},
    {"compressed/PBBSUP50.LBR", "PBBS50.WY", Method::kCrLzh1, "PBBS50.WS ", 185856, kGood, "",
      "c230d51d743495a3e1b4e8a783bce221e7198e9cf89b2e19aedf63c2fc5e39a6"},
    {"compressed/PBBSUP50.LBR", "PBBSMENU.PYS", Method::kCrLzh1, "PBBSMENU.PBS", 0, kGood, ""},
    {"compressed/PBBSUP50.LBR", "PINSTALL.CYM", Method::kCrLzh1, "PINSTALL.COM", 0, kGood, ""},
    {"compressed/PBBSUP50.LBR", "PRIVATE.PYS", Method::kCrLzh1, "PRIVATE.PBS", 0, kGood, ""},
    {"compressed/PBBSUP50.LBR", "ZPBBS.SYB", Method::kCrLzh1, "ZPBBS.SUB", 0, kGood, ""},
    {"compressed/QTO-ZB12.AYM", "", Method::kCrLzh1, "QTO-ZB12.ASM", 0, kGood, ""},
    {"compressed/ROFF4161.LBR", "ROFF4161.CQM", Method::kSqueeze, "ROFF4161.COM", 0, kGood, ""},
    {"compressed/ROFF4161.LBR", "ROFF4.DQC", Method::kSqueeze, "ROFF4.DOC", 34697, kChecksumMismatch, ""},
    {"compressed/SKYSHOW.LBR", "PLANETS.BYS", Method::kCrLzh2, "PLANETS.BAS", 0, kGood, ""},
    {"compressed/SKYSHOW.LBR", "SKYPLOT.BYS", Method::kCrLzh2, "SKYPLOT.BAS", 0, kGood, ""},
    {"compressed/SKYSHOW.LBR", "SKYSHOW.DYC", Method::kCrLzh2, "SKYSHOW.DOC", 4096, kGood, "",
      "d8438820c69a12605a84070e641ec323863babb943d82f1de926953570fcaae6"},
    {"compressed/TSCREEN.LBR", "TSCRN.DQC", Method::kSqueeze, "tscrn.doc", 8576, kGood, "",
      "5aaa82f229c86cb63a17c794db5b046b650222af3bbc355efba584881aec250a"},
    {"compressed/TSCREEN.LBR", "TSCRN.PQS", Method::kSqueeze, "tscrn.pas", 0, kGood, ""},
    {"compressed/VOL-2.LBR", "VOL-2.DZC", Method::kCrunch1, "VOL-2.DOC", 3200, kGood, "",
      "b6f777b09afd96ed80b828dec6f83245641f5e77fc28c9660178c11503c3900f"},
    {"compressed/YAM.LBR", "YAM.DQC", Method::kSqueeze, "YAM.DOC", 44544, kGood, "",
      "90d81afe3f05059b023ff35c9c029d8e6300ace57741b69225467ea084cb4df3"},
    {"compressed/YAM.LBR", "YAM1.CQ", Method::kSqueeze, "YAM1.C", 0, kGood, ""},
    {"compressed/YAM.LBR", "YAM10.CQ", Method::kSqueeze, "YAM10.C", 0, kGood, ""},
    {"compressed/YAM.LBR", "YAM11.CQ", Method::kSqueeze, "YAM11.C", 0, kGood, ""},
    {"compressed/YAM.LBR", "YAM2.CQ", Method::kSqueeze, "YAM2.C", 0, kGood, ""},
    {"compressed/YAM.LBR", "YAM3.CQ", Method::kSqueeze, "YAM3.C", 0, kGood, ""},
    {"compressed/YAM.LBR", "YAM5.CQ", Method::kSqueeze, "YAM5.C", 0, kGood, ""},
    {"compressed/YAM.LBR", "YAM7.CQ", Method::kSqueeze, "YAM7.C", 0, kGood, ""},
    {"compressed/YAM.LBR", "YAM89.CQM", Method::kSqueeze, "YAM89.CSM", 0, kGood, ""},
    {"compressed/ZDE16.LBR", "ZDE16.CZM", Method::kCrunch2, "ZDE16.COM", 16896, kGood, "",
      "973de121dc278c62f1c68779bed67911b09277746b9a5f9a9526678bf93101f0"},
    {"compressed/ZDE16.LBR", "ZDE16.NZW", Method::kCrunch2, "ZDE16.NEW", 0, kGood, ""},
    {"compressed/ZDE16.LBR", "ZDENST16.CZM", Method::kCrunch2, "ZDENST16.COM", 0, kGood, ""},
    {"compressed/ZDE16.LBR", "ZDEPROP.DZC", Method::kCrunch2, "ZDEPROP.DOC", 0, kGood, ""},
    {"compressed/ZDE16.LBR", "ZDEPROP.ZZ0", Method::kCrunch2, "ZDEPROP.Z80", 0, kGood, ""},
    {"compressed/ZDE16.LBR", "ZDKCOM13.CZM", Method::kCrunch2, "ZDKCOM13.COM", 1792, kGood, "",
      "e94ec62f8dc08edcb6dd2711eb78ca09b256c0e1c01f1ed70e32e02fd9387bf3"},
    {"compressed/ZDE16.LBR", "ZDKCOM13.DZC", Method::kCrunch2, "ZDKCOM13.DOC", 0, kGood, ""},
    {"compressed/ZDE16.LBR", "SAMPKEY.DZC", Method::kCrunch2, "SAMPKEY.DOC", 0, kGood, ""},
    {"compressed/ZPM3.LBR", "AUTOTOG.CZM", Method::kCrunch2, "AUTOTOG.COM", 0, kGood, ""},
    {"compressed/ZPM3.LBR", "AUTOTOG.ZZ0", Method::kCrunch2, "AUTOTOG.Z80", 0, kGood, ""},
    {"compressed/ZPM3.LBR", "BIOS.TZT", Method::kCrunch2, "BIOS.TXT", 0, kGood, ""},
    {"compressed/ZPM3.LBR", "BNKBDOS3.SZR", Method::kCrunch2, "BNKBDOS3.SPR", 0, kGood, ""},
    {"compressed/ZPM3.LBR", "MAKEDOS.CZM", Method::kCrunch2, "MAKEDOS.COM", 0, kGood, ""},
    {"compressed/ZPM3.LBR", "MAKEDOS.TZT", Method::kCrunch2, "MAKEDOS.TXT", 0, kGood, ""},
    {"compressed/ZPM3.LBR", "RESBDOS3.SZR", Method::kCrunch2, "RESBDOS3.SPR", 0, kGood, ""},
    {"compressed/ZPM3.LBR", "ZPM3.TZT", Method::kCrunch2, "ZPM3.TXT", 12335, kDamaged, "data cut short (no end code)"},
    {"compressed/suportww.lbr", "BPBIO.NYR", Method::kCrLzh2, "BPBIO.NDR", 0, kGoodFirstByteTwice, ""},
    {"compressed/suportww.lbr", "BPBIOZ33.NYR", Method::kCrLzh2, "BPBIOZ33.NDR", 0, kGoodFirstByteTwice, ""},
    {"compressed/suportww.lbr", "BPCNFG.CYM", Method::kCrLzh2, "BPCNFG.COM", 0, kGoodFirstByteTwice, ""},
    {"compressed/suportww.lbr", "EASE.CYM", Method::kCrLzh2, "EASE.COM", 0, kGoodFirstByteTwice, ""},
    {"compressed/suportww.lbr", "EASE.HYP", Method::kCrLzh2, "EASE.HLP", 0, kGoodFirstByteTwice, ""},
    {"compressed/suportww.lbr", "FCP-4.ZYL", Method::kCrLzh2, "FCP-4.ZRL", 0, kGoodFirstByteTwice, ""},
    {"compressed/suportww.lbr", "FCP-4T.ZYL", Method::kCrLzh2, "FCP-4T.ZRL", 0, kGoodFirstByteTwice, ""},
    {"compressed/suportww.lbr", "HELPLSH.CYM", Method::kCrLzh2, "HELPLSH.COM", 0, kGoodFirstByteTwice, ""},
    {"compressed/suportww.lbr", "IF.CYM", Method::kCrLzh2, "IF.COM", 0, kGoodFirstByteTwice, ""},
    {"compressed/suportww.lbr", "JETLDR.CYM", Method::kCrLzh2, "JETLDR.COM", 0, kGoodFirstByteTwice, ""},
    {"compressed/suportww.lbr", "LDTIMEC.CYM", Method::kCrLzh2, "LDTIMEC.COM", 0, kGoodFirstByteTwice, ""},
    {"compressed/suportww.lbr", "LSH.CYM", Method::kCrLzh2, "LSH.COM", 0, kGoodFirstByteTwice, ""},
    {"compressed/suportww.lbr", "LSHF.CYM", Method::kCrLzh2, "LSHF.COM", 0, kGoodFirstByteTwice, ""},
    {"compressed/suportww.lbr", "LSHF.VYR", Method::kCrLzh2, "LSHF.VAR", 0, kGoodFirstByteTwice, ""},
    {"compressed/suportww.lbr", "PUTDS.CYM", Method::kCrLzh2, "PUTDS.COM", 0, kGoodFirstByteTwice, ""},
    {"compressed/suportww.lbr", "RCOPY.CYM", Method::kCrLzh2, "RCOPY.COM", 0, kGoodFirstByteTwice, ""},
    {"compressed/suportww.lbr", "RCP-16H.ZYL", Method::kCrLzh2, "RCP-16H.ZRL", 0, kGoodFirstByteTwice, ""},
    {"compressed/suportww.lbr", "RELOG.CYM", Method::kCrLzh2, "RELOG.COM", 0, kGoodFirstByteTwice, ""},
    {"compressed/suportww.lbr", "SAVE.CYM", Method::kCrLzh2, "SAVE.COM", 0, kGoodFirstByteTwice, ""},
    {"compressed/suportww.lbr", "SUPORTWW.TYG", Method::kCrLzh2, "SUPORTWW.TAG", 0, kGoodFirstByteTwice, ""},
    {"compressed/suportww.lbr", "SUPPORT.TYT", Method::kCrLzh2, "SUPPORT.TXT", 0, kGoodFirstByteTwice, ""},
    {"compressed/suportww.lbr", "Z33.ZYX", Method::kCrLzh2, "Z33.ZEX", 0, kGoodFirstByteTwice, ""},
    {"compressed/suportww.lbr", "ZEX.CYM", Method::kCrLzh2, "ZEX.COM", 0, kGoodFirstByteTwice, ""},
    {"compressed/suportww.lbr", "ZPATH.CYM", Method::kCrLzh2, "ZPATH.COM", 0, kGoodFirstByteTwice, ""},
    {"compressed/suportww.lbr", "ZSCFG2.CYM", Method::kCrLzh2, "ZSCFG2.COM", 0, kGoodFirstByteTwice, ""},
    {"compressed/suportww.lbr", "ZST.ZYX", Method::kCrLzh2, "ZST.ZEX", 0, kGoodFirstByteTwice, ""},
    {"compressed/suportww.lbr", "ZSTF.ZYX", Method::kCrLzh2, "ZSTF.ZEX", 0, kGoodFirstByteTwice, ""}
};

// Tells the two kinds of row apart by the empty member name, the same mark that leaves the second
// part out of row_label.
bool is_standalone(const Row& r) { return *r.member == '\0'; }

// Fills m with the stored bytes of the row's member, from its library or from the file itself. On
// false, why holds the reason for the test to print and m is not to be used.
bool read_row(const Row& r, CorpusMember& m, std::string& why) {
  if (!is_standalone(r)) return find_member(r.library, r.member, m, why);
  m.library = r.library;
  // The whole file is the compressed data here; there is no directory to look it up in.
  if (!read_file(corpus_path(r.library), m.stored)) {
    why = "corpus file missing: " + corpus_path(r.library);
    return false;
  }
  // With no directory entry there is no pad count to shorten the data, so the length given is the
  // full size of the file. It can be set only now that the bytes have been read.
  m.given = m.stored.size();
  return true;
}

// Carries nothing from row to row: each one reads its member afresh and decodes it into a sink of
// its own.
class CorpusTable : public ::testing::TestWithParam<Row> {};

// Reads the member, decodes it once and compares the Result with the row in two layers. The checks
// without a condition hold for every verdict, damaged rows included; those under an if depend on
// what the row lists or on its verdict. Most are EXPECTs, so that one run shows everything that is
// off about a member.
TEST_P(CorpusTable, DecodesAsListed) {
  const Row& row = GetParam();
  CorpusMember m;
  std::string why;
  // Has to stop the test here, since the lines below would otherwise decode a member that was
  // never read.
  ASSERT_TRUE(read_row(row, m, why)) << why;
  // The coverage test relies on method_of alone to tell which members are compressed, so it must
  // agree with the header that the decoder reads.
  EXPECT_EQ(method_of(m), row.method);
  CollectSink sink;
  Result r = decode_member(m, sink);
  EXPECT_EQ(r.header.method, row.method);
  EXPECT_EQ(r.header.name, row.name);
  // The size reported must be what the sink received, also when decoding broke off: the 3932 bytes
  // of IMPATCH.DOC are those delivered before the missing end code was noticed.
  EXPECT_EQ(r.decoded_size, sink.bytes.size());
  // Summed again here from the bytes in the sink, so the decoder's running checksum is tested even
  // where the stored one is wrong or was never reached.
  EXPECT_EQ(r.computed_checksum, byte_sum(sink.bytes));
  if (row.decoded != 0) {
    EXPECT_EQ(r.decoded_size, row.decoded);
  }
  if (row.sha256 != nullptr) {
    EXPECT_EQ(testing_support::sha256_hex(sink.bytes), row.sha256);
  }
  // Folds the three good verdicts into one, as the decoder has a single good outcome for them; the
  // two flags below bring the difference back.
  bool good = row.verdict == kGood || row.verdict == kGoodFirstByteTwice ||
              row.verdict == kGoodFromWholeSectors;
  // Of the verdicts that are not good, kDamaged is picked out by name and the one left over is the
  // checksum mismatch. The detail is printed on failure, as it tells why the decoder stopped.
  EXPECT_EQ(r.outcome, good ? Outcome::kGood
                            : row.verdict == kDamaged ? Outcome::kDamaged
                                                      : Outcome::kChecksumMismatch)
      << r.detail;
  EXPECT_EQ(r.detail, row.detail);
  // Equality tests the flag both ways: it must be set for these rows and clear for all others, so
  // a plain good member may not pass by way of the tolerance, and a mismatch may not be explained
  // by it.
  EXPECT_EQ(r.checksum_counts_first_byte_twice, row.verdict == kGoodFirstByteTwice);
  // Likewise in both directions, so a decoder that went to the whole sectors without need would
  // fail the plain rows.
  EXPECT_EQ(r.used_whole_sectors, row.verdict == kGoodFromWholeSectors);
  // These two verdicts need an exact match of the checksums. Damaged rows have no check on the
  // stored checksum at all.
  if (row.verdict == kGood || row.verdict == kGoodFromWholeSectors) {
    EXPECT_EQ(r.stored_checksum, r.computed_checksum);
  }
  if (row.verdict == kGoodFirstByteTwice) {
    // Must be an ASSERT, because the next line reads the first byte.
    ASSERT_FALSE(sink.bytes.empty());
    // The sum wraps at 16 bits as the stored word does: a computed 0xFFF0 and a first byte 0xC9
    // make 0x100B9, stored as 0x00B9. The cast to uint8_t keeps a byte above 0x7F from being added
    // as a negative number where char is signed.
    EXPECT_EQ(r.stored_checksum, uint16_t(r.computed_checksum + uint8_t(sink.bytes[0])));
  }
  // Makes sure that the row really shows a mismatch; together with the flag checked above, the
  // byte added twice is ruled out as its cause.
  if (row.verdict == kChecksumMismatch) {
    EXPECT_NE(r.stored_checksum, r.computed_checksum);
  }
}

// Makes one test of each row, so a failure names its member and a single one can be run by a
// filter, as in Corpus/CorpusTable.DecodesAsListed/AT_LBR___CZM.
INSTANTIATE_TEST_SUITE_P(Corpus, CorpusTable, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           // Replaces the running number that GoogleTest would give, which would
                           // shift for later rows whenever one is put in.
                           return row_label(info.param);
                         });

// No compressed member or file of either folder is missing from the table.
TEST(CorpusTableCovers, EveryCompressedMemberAndFile) {
  // The keys are library, colon, member. A file of its own has nothing after the colon, as in
  // "compressed/555-IC.BQS:", and so cannot be taken for a member of a library.
  std::set<std::string> listed;
  for (const Row& r : kRows) listed.insert(std::string(r.library) + ":" + r.member);
  std::vector<std::string> libraries;
  std::string why;
  // An ASSERT, because with no list of libraries the loop would check nothing and only the final
  // count would fail, without the reason.
  ASSERT_TRUE(corpus_libraries(libraries, why)) << why;
  // Counts what is found in the corpus, for the comparison with the table at the end.
  size_t compressed = 0;
  for (const std::string& library : libraries) {
    // A new vector for each library, so no member is counted again under the next one.
    std::vector<CorpusMember> members;
    ASSERT_TRUE(library_members(library, members, why)) << why;
    for (const CorpusMember& m : members) {
      // Members stored without compression need no row. The choice goes by method_of and not by
      // the name, so a compressed member under an ordinary name is still asked for.
      if (method_of(m) == Method::kNone) continue;
      ++compressed;
      // An EXPECT, so that one run names every member that has no row.
      EXPECT_TRUE(listed.count(library + ":" + m.name)) << library << ":" << m.name;
    }
  }
  // The loop above goes through libraries only, so the files standing on their own are named here
  // by hand. Another one needs both a row and a place in this list; with the row alone, the count
  // below comes out one short.
  for (const char* file : {"compressed/555-IC.BQS", "compressed/QTO-ZB12.AYM",
                           "compressed/LPAK10-F.LQR"}) {
    EXPECT_TRUE(listed.count(std::string(file) + ":")) << file;
    ++compressed;
  }
  // The other direction: each thing found was looked up in the table, and equal counts show that
  // no row is left over for a member that is gone or is no longer compressed. Since listed is a
  // set, a library holding two compressed members of the same name would break the equality too.
  EXPECT_EQ(compressed, listed.size());
}

}  // namespace
}  // namespace decode
