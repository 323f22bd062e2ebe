#include "members/open_lookalike.h"

#include <cstring>

namespace members {
namespace {

struct Head {
  const uint8_t* bytes;
  size_t length;
  uint64_t size;
  bool at(size_t offset, const char* magic, size_t n) const {
    return offset + n <= length && std::memcmp(bytes + offset, magic, n) == 0;
  }
};

// Bytes a text holds: printable ASCII, tab, line ends, form feed, and the
// ^Z filler CP/M pads its last sector with.
bool text_byte(uint8_t b) {
  return (b >= 0x20 && b < 0x7F) || b == '\t' || b == '\r' || b == '\n' || b == '\f' ||
         b == 0x1A;
}

bool all_of(const Head& h, uint8_t value) {
  for (size_t i = 0; i < h.length; ++i)
    if (h.bytes[i] != value) return false;
  return h.length > 0;
}

// Every byte the same filler: told with how much of the file was seen.
std::string filled(const Head& h, const char* what) {
  if (h.length >= h.size) return what + std::string(" throughout)");
  return what + std::string(" in its first ") + std::to_string(h.length) + " bytes)";
}

// An ARC (or ARK) archive: 0x1A, a method byte, then a file name of at
// most 12 characters ended by 00.
bool arc(const Head& h) {
  if (h.length < 29 || h.bytes[0] != 0x1A || h.bytes[1] == 0 || h.bytes[1] > 0x14) return false;
  for (size_t i = 2; i < 15; ++i) {
    uint8_t b = h.bytes[i];
    if (b == 0) return i > 2;
    if (b <= 0x20 || b >= 0x7F) return false;
  }
  return false;
}

// A Commodore 64 archive: a header of lines ended by CR (its name, then
// each file's name, type letter and size in blocks), the files after it,
// each a program that loads at 0x0801 (bytes 01 08); or a Lynx archive,
// whose BASIC loader names it.
bool c64_archive(const Head& h) {
  size_t scan = h.length < 512 ? h.length : 512;
  for (size_t i = 0; i + 4 <= scan; ++i)
    if (std::memcmp(h.bytes + i, "LYNX", 4) == 0 && h.at(0, "\x01\x08", 2)) return true;
  size_t lines = 0, types = 0, start = 0;
  for (size_t i = 0; i + 1 < scan; ++i) {
    uint8_t b = h.bytes[i];
    if (b == '\r') {
      size_t n = i - start;
      char one = n == 1 ? char(h.bytes[start]) : 0;
      if (one == 'P' || one == 'S' || one == 'U' || one == 'R') ++types;
      ++lines;
      start = i + 1;
      if (h.bytes[i + 1] == 0x01 && i + 2 < h.length && h.bytes[i + 2] == 0x08)
        return lines >= 4 && types >= 1;
      continue;
    }
    if (b < 0x20 || b >= 0x7F) return false;
  }
  return false;
}

bool text(const Head& h) {
  if (h.length < 32) return false;
  for (size_t i = 0; i < h.length; ++i)
    if (!text_byte(h.bytes[i])) return false;
  return true;
}

struct Lookalike {
  bool (*matches)(const Head& h);
  const char* what;
};

// In the order they are tried: the most particular first, text last.
const Lookalike kLookalikes[] = {
    {[](const Head& h) { return h.at(0, "PK\x03\x04", 4) || h.at(0, "PK\x05\x06", 4); },
     "a zip archive"},
    {[](const Head& h) { return h.at(0, "\x1F\x8B", 2); }, "a gzip file"},
    {[](const Head& h) { return h.at(0, "\x1F\x9D", 2); }, "a compress (.Z) file"},
    {[](const Head& h) { return h.at(0, "BZh", 3); }, "a bzip2 file"},
    {[](const Head& h) { return h.at(0, "\xFD" "7zXZ\x00", 6); }, "an xz file"},
    {[](const Head& h) { return h.at(0, "7z\xBC\xAF\x27\x1C", 6); }, "a 7-Zip archive"},
    {[](const Head& h) { return h.at(0, "Rar!\x1A\x07", 6); }, "a RAR archive"},
    {[](const Head& h) { return h.at(257, "ustar", 5); }, "a tar archive"},
    {[](const Head& h) { return h.at(2, "-lh", 3) && h.at(6, "-", 1); }, "an LHA (.LZH) archive"},
    {[](const Head& h) { return h.at(0, "ZOO ", 4) && h.at(20, "\xDC\xA7\xC4\xFD", 4); },
     "a zoo archive"},
    {arc, "an ARC (or ARK) archive"},
    {c64_archive, "a Commodore 64 archive"},
    {[](const Head& h) { return h.at(0, "\x01\x08", 2); },
     "a Commodore 64 program (it loads at 0x0801)"},
    {[](const Head& h) { return h.at(0, "\x60\x1A", 2) || h.at(0, "\x60\x1B", 2); },
     "a CP/M-68K program"},
    {[](const Head& h) { return h.at(0, "MZ", 2); }, "a DOS or Windows program (.EXE)"},
    {[](const Head& h) { return h.at(0, "\x7F" "ELF", 4); }, "a Linux program (ELF)"},
    {[](const Head& h) { return h.at(0, "%PDF-", 5); }, "a PDF document"},
    {[](const Head& h) {
       for (const char* tag : {"<!DOCTYPE", "<!doctype", "<html", "<HTML"})
         if (h.at(0, tag, std::strlen(tag))) return true;
       return false;
     },
     "a web page (HTML)"},
    {text, "plain text"},
};

}  // namespace

std::string looks_like(const uint8_t* bytes, size_t length, uint64_t size) {
  Head h{bytes, length, size};
  if (all_of(h, 0xE5)) return filled(h, "an erased disk's bytes (0xE5");
  if (all_of(h, 0x00)) return filled(h, "nothing but zero bytes (00");
  if (all_of(h, 0x1A)) return filled(h, "nothing but CP/M's filler (0x1A");
  for (const Lookalike& l : kLookalikes)
    if (l.matches(h)) return l.what;
  return "";
}

}  // namespace members
