// EA lists as the platform lays them out in byte buffers (FEA2LIST, GEA2LIST and DENA2 chains, see
// os.h): the one reader and writer of their entries, so that no caller counts bytes itself.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace ealist {

inline constexpr std::uint32_t kListHead = 4;  // cbList
inline constexpr std::uint32_t kFeaHead = 8;   // oNextEntryOffset, fEA, cbName, cbValue: then the name
inline constexpr std::uint32_t kGeaHead = 5;   // oNextEntryOffset, cbName: then the name

constexpr std::uint32_t Align4(std::uint32_t n) { return (n + 3) & ~3u; }

inline std::uint32_t Get32(const void* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline std::uint16_t Get16(const void* p) {
  std::uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void Put32(void* p, std::uint32_t v) { std::memcpy(p, &v, sizeof v); }
inline void Put16(void* p, std::uint16_t v) { std::memcpy(p, &v, sizeof v); }

// A list's cbList: its size in bytes, or the room it offers (a FEA2LIST to be filled).
inline std::uint32_t ListSize(const void* list) { return Get32(list); }
inline void SetListSize(void* list, std::uint32_t n) { Put32(list, n); }

// One FEA2 entry (or DENA2: the same fixed part and name, no value bytes) at its first byte.
class Fea {
 public:
  explicit Fea(const void* at) : p_(static_cast<const std::uint8_t*>(at)) {}
  std::uint32_t Next() const { return Get32(p_); }
  std::uint8_t Flags() const { return p_[4]; }
  std::uint8_t NameLength() const { return p_[5]; }
  std::uint16_t ValueLength() const { return Get16(p_ + 6); }
  std::string_view Name() const { return {reinterpret_cast<const char*>(p_ + kFeaHead), NameLength()}; }
  const std::uint8_t* Value() const { return p_ + Head(); }
  // Bytes up to the end of the name's zero, and with the value.
  std::uint32_t Head() const { return kFeaHead + NameLength() + 1u; }
  std::uint32_t Size() const { return Head() + ValueLength(); }
  // Flags, name and value equal byte for byte.
  bool operator==(const Fea& o) const {
    return Flags() == o.Flags() && NameLength() == o.NameLength() && Size() == o.Size() &&
           std::memcmp(p_ + kFeaHead, o.p_ + kFeaHead, Size() - kFeaHead) == 0;
  }

 private:
  const std::uint8_t* p_;
};

// The value length of the entry at e (0 in a written list: delete that EA).
inline void SetValueLength(void* e, std::uint16_t n) { Put16(static_cast<std::uint8_t*>(e) + 6, n); }

// What a reader met.
enum class Step {
  Entry,    // an entry inside the buffer
  Overlap,  // an entry inside the buffer whose next-entry offset points into itself
  End,      // none after the entry with a next-entry offset of 0
  Short,    // not even an entry's fixed part fits before the end
  Overrun,  // the entry's name (and value) go beyond the end
};

// The entries of a chain of FEA2 (withValue) or DENA2 entries at offset first of buf, up to byte end.
class FeaReader {
 public:
  FeaReader(const void* buf, std::uint32_t first, std::uint32_t end, bool withValue = true)
      : buf_(static_cast<const std::uint8_t*>(buf)), pos_(first), end_(end), withValue_(withValue) {}
  // Steps to the next entry (Current, and *offset when given, for Entry and Overlap; the reader
  // goes on past an Overlap).
  Step Next(std::uint32_t* offset = nullptr) {
    if (done_) return Step::End;
    if (pos_ + kFeaHead > end_) return Step::Short;
    const Fea e(buf_ + pos_);
    const std::uint32_t size = withValue_ ? e.Size() : e.Head();
    if (pos_ + size > end_) return Step::Overrun;
    if (offset != nullptr) *offset = pos_;
    entry_ = pos_;
    const std::uint32_t next = e.Next();
    if (next == 0) {
      done_ = true;
      return Step::Entry;
    }
    pos_ += next;
    return next < size ? Step::Overlap : Step::Entry;
  }
  // The entry the last Entry or Overlap gave.
  Fea Current() const { return Fea(buf_ + entry_); }

 private:
  const std::uint8_t* buf_;
  std::uint32_t pos_;
  std::uint32_t end_;
  std::uint32_t entry_ = 0;
  bool withValue_;
  bool done_ = false;
};

// The names of a GEA2LIST, in order.
class GeaReader {
 public:
  explicit GeaReader(const void* list) : buf_(static_cast<const std::uint8_t*>(list)), end_(ListSize(list)) {}
  // The next name into *name: Entry, End (also when no entry with a name of one byte fits any more) or
  // Overrun (a name beyond the list's end).
  Step Next(std::string_view* name) {
    if (done_ || pos_ + kGeaHead + 1 > end_) return Step::End;
    const std::uint8_t cbName = buf_[pos_ + 4];
    if (pos_ + kGeaHead + cbName > end_) return Step::Overrun;
    *name = {reinterpret_cast<const char*>(buf_ + pos_ + kGeaHead), cbName};
    const std::uint32_t next = Get32(buf_ + pos_);
    if (next == 0) done_ = true;
    pos_ += next;
    return Step::Entry;
  }

 private:
  const std::uint8_t* buf_;
  std::uint32_t pos_ = kListHead;
  std::uint32_t end_;
  bool done_ = false;
};

// Appends entries to a chain at offset first of buf (room bytes in all), each on a 4-byte boundary
// and linked to the one before it; the last has a next-entry offset of 0.
class FeaWriter {
 public:
  FeaWriter(void* buf, std::uint32_t room, std::uint32_t first = kListHead)
      : buf_(static_cast<std::uint8_t*>(buf)), room_(room), used_(first) {}
  // Whether an entry with a name of cbName bytes and valueBytes bytes of value fits.
  bool Fits(std::uint32_t cbName, std::uint32_t valueBytes) const {
    return used_ + kFeaHead + cbName + 1 + valueBytes <= room_;
  }
  // Where the value of the next entry named name goes, and the room for it (after Fits(name, 0)).
  std::uint8_t* ValueAt(std::string_view name, std::uint32_t* room) const {
    const std::uint32_t at = used_ + kFeaHead + static_cast<std::uint32_t>(name.size()) + 1;
    *room = room_ - at;
    return buf_ + at;
  }
  // An FEA2 entry; value nullptr: its cbValue bytes are in place already (ValueAt). valueBytes:
  // bytes the entry takes for its value (0 for a DENA2, which gives only the value's length).
  void Add(std::uint8_t flags, std::string_view name, std::uint16_t cbValue, const void* value = nullptr) {
    Put(flags, name, cbValue, value, cbValue);
  }
  void AddName(std::uint8_t flags, std::string_view name, std::uint16_t cbValue) {
    Put(flags, name, cbValue, nullptr, 0);
  }
  std::uint32_t Count() const { return count_; }
  std::uint32_t Used() const { return used_; }
  // cbList: the bytes used, the list's own length field included.
  void Finish() { SetListSize(buf_, used_); }

 private:
  void Put(std::uint8_t flags, std::string_view name, std::uint16_t cbValue, const void* value,
           std::uint32_t valueBytes) {
    std::uint8_t* e = buf_ + used_;
    Put32(e, 0);
    e[4] = flags;
    e[5] = static_cast<std::uint8_t>(name.size());
    Put16(e + 6, cbValue);
    std::memcpy(e + kFeaHead, name.data(), name.size());
    e[kFeaHead + name.size()] = 0;
    if (value != nullptr) std::memcpy(e + kFeaHead + name.size() + 1, value, valueBytes);
    Link();
    const std::uint32_t size = kFeaHead + static_cast<std::uint32_t>(name.size()) + 1 + valueBytes;
    const std::uint32_t end = used_ + Align4(size);
    for (std::uint32_t i = used_ + size; i < end && i < room_; ++i) buf_[i] = 0;
    used_ = end > room_ ? room_ : end;
  }
  void Link() {
    if (count_ > 0) Put32(buf_ + last_, used_ - last_);
    last_ = used_;
    ++count_;
  }
  friend class GeaWriter;

  std::uint8_t* buf_;
  std::uint32_t room_;
  std::uint32_t used_;
  std::uint32_t last_ = 0;
  std::uint32_t count_ = 0;
};

// Appends names to a GEA2LIST of room bytes.
class GeaWriter {
 public:
  GeaWriter(void* list, std::uint32_t room) : w_(list, room) {}
  bool Fits(std::uint32_t cbName) const { return w_.used_ + Align4(kGeaHead + cbName + 1) <= w_.room_; }
  void Add(std::string_view name) {
    std::uint8_t* g = w_.buf_ + w_.used_;
    Put32(g, 0);
    g[4] = static_cast<std::uint8_t>(name.size());
    std::memcpy(g + kGeaHead, name.data(), name.size());
    w_.Link();
    const std::uint32_t size = Align4(kGeaHead + static_cast<std::uint32_t>(name.size()) + 1);
    std::memset(g + kGeaHead + name.size(), 0, size - kGeaHead - name.size());
    w_.used_ += size;
  }
  std::uint32_t Used() const { return w_.used_; }
  void Finish() { w_.Finish(); }

 private:
  FeaWriter w_;
};

}  // namespace ealist
