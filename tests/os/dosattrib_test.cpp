// Samba's user.DOSATTRIB values: read and rewritten byte for byte as Samba's own encoder lays
// them out (the values below are its output, create time 0x01d4f0a2ae496200 throughout).
#include "os/linux/dosattrib.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// One sample value: the attribute bits it must yield, and the whole value as hex text. The version
// number is never passed to the code under test; it only tells the rewrite test which rows belong
// together.
struct Vector {
  int version;
  std::uint32_t attrib;
  // Lower-case digits only: the rewrite test compares this text with what Hex prints, so "F0"
  // would fail against "f0" although the byte is the same.
  const char* hex;
};
// Each version lists the same eight attributes, and its rows differ in nothing but the attribute.
// The rewrite test depends on that, since it expects one row to turn into any other of its
// version. A row with another create time or other flags would break it, though reading it would
// still pass.
constexpr Vector kSamba[] = {
    {1, 0x01,
     "3078310001000100010000000000000000000000000000000000000000000000006249aea2f0d4010000000000000000"},
    {1, 0x02,
     "3078320001000100020000000000000000000000000000000000000000000000006249aea2f0d4010000000000000000"},
    {1, 0x04,
     "3078340001000100040000000000000000000000000000000000000000000000006249aea2f0d4010000000000000000"},
    {1, 0x10,
     "307831300000010001000000100000000000000000000000000000000000000000000000006249aea2f0d401000000000000000"
     "0"},
    {1, 0x12,
     "307831320000010001000000120000000000000000000000000000000000000000000000006249aea2f0d401000000000000000"
     "0"},
    {1, 0x20,
     "307832300000010001000000200000000000000000000000000000000000000000000000006249aea2f0d401000000000000000"
     "0"},
    {1, 0x22,
     "307832320000010001000000220000000000000000000000000000000000000000000000006249aea2f0d401000000000000000"
     "0"},
    {1, 0x27,
     "307832370000010001000000270000000000000000000000000000000000000000000000006249aea2f0d401000000000000000"
     "0"},
    {3, 0x01,
     "307831000300030001000000010000000000000000000000000000000000000000000000006249aea2f0d401000000000000000"
     "0"},
    {3, 0x02,
     "307832000300030001000000020000000000000000000000000000000000000000000000006249aea2f0d401000000000000000"
     "0"},
    {3, 0x04,
     "307834000300030001000000040000000000000000000000000000000000000000000000006249aea2f0d401000000000000000"
     "0"},
    {3, 0x10,
     "30783130000003000300000001000000100000000000000000000000000000000000000000000000006249aea2f0d4010000000"
     "000000000"},
    {3, 0x12,
     "30783132000003000300000001000000120000000000000000000000000000000000000000000000006249aea2f0d4010000000"
     "000000000"},
    {3, 0x20,
     "30783230000003000300000001000000200000000000000000000000000000000000000000000000006249aea2f0d4010000000"
     "000000000"},
    {3, 0x22,
     "30783232000003000300000001000000220000000000000000000000000000000000000000000000006249aea2f0d4010000000"
     "000000000"},
    {3, 0x27,
     "30783237000003000300000001000000270000000000000000000000000000000000000000000000006249aea2f0d4010000000"
     "000000000"},
    {4, 0x01, "000004000400000001000000010000000000000000000000006249aea2f0d401"},
    {4, 0x02, "000004000400000001000000020000000000000000000000006249aea2f0d401"},
    {4, 0x04, "000004000400000001000000040000000000000000000000006249aea2f0d401"},
    {4, 0x10, "000004000400000001000000100000000000000000000000006249aea2f0d401"},
    {4, 0x12, "000004000400000001000000120000000000000000000000006249aea2f0d401"},
    {4, 0x20, "000004000400000001000000200000000000000000000000006249aea2f0d401"},
    {4, 0x22, "000004000400000001000000220000000000000000000000006249aea2f0d401"},
    {4, 0x27, "000004000400000001000000270000000000000000000000006249aea2f0d401"},
    {5, 0x01, "00000500050000001100000001000000006249aea2f0d401"},
    {5, 0x02, "00000500050000001100000002000000006249aea2f0d401"},
    {5, 0x04, "00000500050000001100000004000000006249aea2f0d401"},
    {5, 0x10, "00000500050000001100000010000000006249aea2f0d401"},
    {5, 0x12, "00000500050000001100000012000000006249aea2f0d401"},
    {5, 0x20, "00000500050000001100000020000000006249aea2f0d401"},
    {5, 0x22, "00000500050000001100000022000000006249aea2f0d401"},
    {5, 0x27, "00000500050000001100000027000000006249aea2f0d401"},
};

// Turns pairs of hex digits into raw bytes, zero bytes included. Input must be hex digits, because
// std::stoi throws when it finds none to convert.
std::string Unhex(const std::string& hex) {
  std::string out;
  // Testing i + 1 keeps substr on whole pairs: "abc" gives the single byte 0xab and drops the last
  // digit. It also holds for an empty string, where size() - 1 would wrap round.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}
std::string Hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  // The unsigned type matters: with a signed char the byte 0xf0 would be negative, and c >> 4
  // would index before kDigits. As it is, 0xa2 gives digits 10 and 2, so "a2".
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

// Passes the size along with the data, since a value may hold zero bytes anywhere and its end
// cannot be found by looking for one.
bool Parse(const std::string& value, std::uint32_t* attr) {
  return zos::ParseDosAttrib(value.data(), value.size(), attr);
}
// The returned length alone marks the end of the result in the buffer, which is not cleared first.
// The string copies those bytes, zeros included, before the buffer goes away.
std::string Rewrite(const std::string& value, std::uint32_t attr) {
  char out[zos::kDosAttribMax];
  return std::string(out, zos::RewriteDosAttrib(value.data(), value.size(), attr, out));
}

TEST(DosAttribValue, ReadsEverySambaVector) {
  for (const Vector& v : kSamba) {
    // A start value that no row expects, so a parser that reports success without storing anything
    // is caught.
    std::uint32_t attr = 0xdead;
    EXPECT_TRUE(Parse(Unhex(v.hex), &attr)) << v.hex;
    EXPECT_EQ(attr, v.attrib) << v.hex;
  }
}

// Changing the attribute of a value gives what Samba writes for the new attribute with the same
// other fields: its own value of that version, create time and valid flags kept, the string of
// versions 1 and 3 rewritten (so the fields move when its length changes).
TEST(DosAttribValue, RewriteGivesSambasValueForTheNewAttribute) {
  for (const Vector& from : kSamba) {
    for (const Vector& to : kSamba) {
      // A rewrite keeps the version, so only rows of one version can be compared: 8 times 8 pairs
      // for each of the four. A row paired with itself checks that writing the same attribute
      // changes no byte.
      if (to.version != from.version) continue;
      EXPECT_EQ(Hex(Rewrite(Unhex(from.hex), to.attrib)), to.hex) << from.hex << " -> " << to.attrib;
    }
  }
}

TEST(DosAttribValue, BareFormsStayBare) {
  // The strings carry explicit lengths because the closing zero is part of the test:
  // std::string("0x22", 5) ends in one, plain "0x22" does not, and the rewrite must keep that
  // difference. The number is read as hex even without "0x", so "22" is 0x22, and only the low 32
  // bits count, so 0x1000000002 reads as 0x2.
  struct Case {
    std::string value;
    std::uint32_t attr;
    std::uint32_t set;
    std::string after;
  } cases[] = {
      {std::string("0x22", 5), 0x22, 0x20, std::string("0x20", 5)},
      {"0x22", 0x22, 0x2, "0x2"},
      {std::string("0x2", 4), 0x2, 0x827, std::string("0x827", 6)},
      {"0x0", 0, 0x21, "0x21"},
      {"0x22gz", 0x22, 0x20, "0x20"},  // Samba reads up to the first other character
      {" 0X22", 0x22, 0x20, "0x20"},
      {std::string("22", 3), 0x22, 0x20, std::string("0x20", 5)},
      {"0x1000000002", 0x2, 0x20, "0x20"},
      {std::string("0x", 3), 0, 0x20, std::string("0x20", 5)},
  };
  for (const Case& c : cases) {
    std::uint32_t attr = 0xdead;
    EXPECT_TRUE(Parse(c.value, &attr)) << Hex(c.value);
    EXPECT_EQ(attr, c.attr) << Hex(c.value);
    // Comparing as hex makes a missing or extra closing zero visible in the failure message.
    EXPECT_EQ(Hex(Rewrite(c.value, c.set)), Hex(c.after)) << Hex(c.value);
  }
}

// Values Samba refuses: read as none, replaced by the bare form when attributes are written.
TEST(DosAttribValue, ValuesSambaRefusesAreNotRead) {
  const std::string refused[] = {
      "zz",
      std::string(1, '\0'),
      "-0x1",
      Unhex("307832320001"),                                      // a byte after the zero
      Unhex("00000500040000001100000002000000006249aea2f0d401"),  // tag differs from version
      Unhex("000005000500000011000000020000"),                    // too short for its fields
      Unhex("30783100010001000200000000000000"),
      Unhex("3078320003000300010000000400000000000000"),
      Unhex("3078320002000200000000000200000000000000000000000000000000000000000000006249aea2f0d4010000000000"
            "000000"),
      Unhex("00000600060000001100000002000000006249aea2f0d401"),
      Unhex("0000050005"),
  };
  for (const std::string& value : refused) {
    std::uint32_t attr = 0xdead;
    // The stored attribute is not checked after a refusal, so these tests promise callers nothing
    // about it.
    EXPECT_FALSE(Parse(value, &attr)) << Hex(value);
    // Nothing of the refused value survives: whatever its length, the result is the five bytes of
    // "0x22" and its zero.
    EXPECT_EQ(Hex(Rewrite(value, 0x22)), Hex(std::string("0x22", 5))) << Hex(value);
  }
}

// Samba reads what its layout holds and ignores the rest: the attribute field whatever the
// string or the valid flags say, and bytes after the fields, which a rewrite keeps.
TEST(DosAttribValue, OnlyTheAttributeFieldCounts) {
  // In the first case the text says 0x2 but the field holds 0x4: the field wins, and writing 0x4
  // back also corrects the text. The last case goes from 0x22 to 0x1, so the text shrinks and the
  // fields behind it move forward; their differing non-zero contents would show one lost or
  // swapped.
  struct Case {
    const char* value;
    std::uint32_t attr;
    std::uint32_t set;
    const char* after;
  } cases[] = {
      {"307832000300030001000000040000000000000000000000000000000000000000000000006249aea2f0d4010000000000000"
       "000",
       0x4, 0x4,
       "307834000300030001000000040000000000000000000000000000000000000000000000006249aea2f0d4010000000000000"
       "000"},
      {"00000500050000000000000002000000006249aea2f0d401", 0x2, 0x20,
       "00000500050000000000000020000000006249aea2f0d401"},
      {"00000500050000001100000002000000006249aea2f0d401aabbcc", 0x2, 0x23,
       "00000500050000001100000023000000006249aea2f0d401aabbcc"},
      {"30783232000003000300000011000000220000000100000002000000000000000300000000000000006249aea2f0d40104000"
       "00000000000",
       0x22, 0x1,
       "307831000300030011000000010000000100000002000000000000000300000000000000006249aea2f0d4010400000000000"
       "000"},
  };
  for (const Case& c : cases) {
    std::uint32_t attr = 0xdead;
    EXPECT_TRUE(Parse(Unhex(c.value), &attr)) << c.value;
    EXPECT_EQ(attr, c.attr) << c.value;
    EXPECT_EQ(Hex(Rewrite(Unhex(c.value), c.set)), c.after) << c.value;
  }
}

// The returned length counts the closing zero: five bytes for 0x21. Attribute 0 still gives a
// value, "0x0" in four bytes, rather than an empty one.
TEST(DosAttribValue, NewValueIsTheBareStringWithItsZero) {
  char out[zos::kDosAttribMax];
  EXPECT_EQ(std::string(out, zos::NewDosAttrib(0x21, out)), std::string("0x21", 5));
  EXPECT_EQ(std::string(out, zos::NewDosAttrib(0, out)), std::string("0x0", 4));
}

}  // namespace
