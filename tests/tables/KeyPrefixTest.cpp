#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "engine/files/PFSManager.h"
#include "engine/files/StoreLocation.h"
#include "engine/tables/VelDataManager.h"
#include "tests/support/TableHelpers.h"
#include "tests/support/TempDir.h"

namespace vel {
namespace {

using enum TFieldType;
using test::RecordImage;
using test::TestClient;

// Field numbers of the table below.
enum : int {
  kText,
  kSmall,
  kInt,
  kWord,
  kBool,
  kFloat,
  kCurrency,
  kBcd,
  kDate,
  kTime,
  kStamp,
  kWide,
  kLarge,
  kFieldCount
};

TFieldDefs Fields() {
  return {{"Text", ftString, 40, false},   {"Small", ftSmallint, 0, false},
          {"Int", ftInteger, 0, false},    {"Word", ftWord, 0, false},
          {"Bool", ftBoolean, 0, false},   {"Flt", ftFloat, 0, false},
          {"Cur", ftCurrency, 0, false},   {"Bcd", ftBCD, 0, false},
          {"Date", ftDate, 0, false},      {"Time", ftTime, 0, false},
          {"Stamp", ftDateTime, 0, false}, {"Wide", ftWideString, 20, false},
          {"Large", ftLargeint, 0, false}};
}

// Every key type up and some down; texts with and without case; keys of
// several fields whose prefixes end inside a text.
TIndexDefs Indexes() {
  TIndexDefs defs;
  for (const TFieldDef& f : Fields()) defs.push_back({"Up" + f.Name, f.Name, "", "", 0});
  defs.push_back({"TextNoCaseDown", "Text", "Text", "", ixCaseInsensitive | ixDescending});
  defs.push_back({"TextNoCase", "Text", "Text", "", ixCaseInsensitive});
  defs.push_back({"WideNoCaseDown", "Wide", "Wide", "", ixCaseInsensitive | ixDescending});
  defs.push_back({"WideNoCase", "Wide", "Wide", "", ixCaseInsensitive});
  defs.push_back({"StampDown", "Stamp", "", "", ixDescending});
  defs.push_back({"FltDown", "Flt", "", "", ixDescending});
  defs.push_back({"BoolIntTextDown", "Bool;Int;Text", "", "Text", ixDescending});
  defs.push_back({"WordWideNoCase", "Word;Wide", "Wide", "", ixCaseInsensitive});
  defs.push_back({"TextNoCaseInt", "Text;Int", "Text", "", ixCaseInsensitive});
  defs.push_back({"SmallDateDown", "Small;Date", "", "", ixDescending});
  return defs;
}

// Values chosen to tie on long stretches, to straddle the prefix width, and
// to hit the corners of each type's order.
struct TValues {
  std::vector<std::string> text_heads = {"", "common-prefix-0123456789-", "0123456789abcde",
                                         "0123456789abcdef", "Common-Prefix-0123456789-"};
  std::vector<std::string> text_tails = {
      "", "a", "A", "b", "ab", "\xC5\xBF", "\xC3\xA9", "\xC3\x89", "\xC3", "\xFF", "~", " ", "zZ"};
  std::vector<std::u16string> wide = {u"",        u"a",        u"A",         u"ab",
                                      u"\u00E9",  u"\u00C9",   u"\u017F",    u"\xD83D\xDE00",
                                      u"\xD800x", u"abcdefgh", u"ABCDEFGHi", u"abcdefghj"};
  std::vector<int16_t> small = {-32768, -1, 0, 1, 32767};
  std::vector<int32_t> ints = {std::numeric_limits<int32_t>::min(), -1, 0, 1,
                               std::numeric_limits<int32_t>::max()};
  std::vector<uint16_t> words = {0, 1, 32768, 65535};
  std::vector<double> floats = {-std::numeric_limits<double>::infinity(),
                                -1.5,
                                -0.0,
                                0.0,
                                1e-300,
                                1.5,
                                std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN(),
                                -std::numeric_limits<double>::quiet_NaN()};
  std::vector<int32_t> dates = {-5, 0, 1, 2, 730000};
  std::vector<int32_t> times = {-1, 0, 1, 86399999};
  std::vector<double> stamps = {std::numeric_limits<double>::quiet_NaN(),
                                -std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::infinity(),
                                0,
                                0.4,
                                0.6,
                                999.6,
                                1000.4,
                                std::ldexp(1.0, 48) - 1,
                                std::ldexp(1.0, 48),
                                std::ldexp(1.0, 50),
                                -std::ldexp(1.0, 50),
                                1e300};
  std::vector<int64_t> larges = {std::numeric_limits<int64_t>::min(), -1, 0, 1,
                                 std::numeric_limits<int64_t>::max()};
};

template <typename T>
const T& Pick(const std::vector<T>& v, std::mt19937& rng) {
  return v[rng() % v.size()];
}

std::vector<uint8_t> RandomRecord(const TVelDataManager& dm, std::mt19937& rng, uint32_t id) {
  static const TValues values;
  RecordImage r(dm);
  r.Id(id);
  r.Str(kText,
        Pick(values.text_heads, rng) + Pick(values.text_tails, rng) + Pick(values.text_tails, rng));
  r.Val<int16_t>(kSmall, Pick(values.small, rng));
  r.Val<int32_t>(kInt, Pick(values.ints, rng));
  r.Val<uint16_t>(kWord, Pick(values.words, rng));
  r.Val<uint16_t>(kBool, static_cast<uint16_t>(rng() % 2));
  r.Val<double>(kFloat, Pick(values.floats, rng));
  r.Val<double>(kCurrency, Pick(values.floats, rng));
  r.Val<double>(kBcd, Pick(values.floats, rng));
  r.Val<int32_t>(kDate, Pick(values.dates, rng));
  r.Val<int32_t>(kTime, Pick(values.times, rng));
  r.Val<double>(kStamp, Pick(values.stamps, rng));
  r.Val<int64_t>(kLarge, Pick(values.larges, rng));
  std::vector<uint8_t> bytes = r.bytes();
  const std::u16string w = Pick(values.wide, rng) + Pick(values.wide, rng);
  uint8_t* slot = bytes.data() + dm.FieldHeaders()[kWide].Offset;
  for (size_t i = 0; i < w.size() && i < 10; ++i) {
    slot[2 * i] = static_cast<uint8_t>(w[i]);
    slot[2 * i + 1] = static_cast<uint8_t>(w[i] >> 8);
  }
  // Any field may be empty.
  for (int f = 0; f < kFieldCount; ++f) {
    if (rng() % 6 == 0)
      bytes[static_cast<size_t>(dm.Geometry().NullOffset() + f / 8)] |= 1 << (f % 8);
  }
  return bytes;
}

int Sign(int c) { return c < 0 ? -1 : (c > 0 ? 1 : 0); }

class KeyPrefixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dm_.CreateTable(Fields(), Indexes(), 1000, false);
    ASSERT_EQ(dm_.ConnectDataset(&client_), kOpenOk);
  }
  void TearDown() override {
    dm_.DisconnectDataset(&client_);
    TPFSManager::Instance().Clear();
  }

  // Every list in the order of the full comparison, and every key an entry
  // carries the key of its record.
  void ExpectListsInOrder() {
    dm_.EnsureIndexesCurrent();
    for (size_t i = 0; i < dm_.IndexCount(); ++i) {
      const TvlIndex& index = dm_.Index(i);
      SCOPED_TRACE(index.Header.Name);
      std::vector<uint32_t> expected(static_cast<size_t>(dm_.RecordCount()));
      std::iota(expected.begin(), expected.end(), 0u);
      std::vector<std::vector<uint8_t>> images;
      for (uint32_t r : expected) {
        const uint8_t* p = dm_.GetRecord(static_cast<int32_t>(r));
        images.emplace_back(p, p + dm_.Geometry().RecordSize);
      }
      std::sort(expected.begin(), expected.end(), [&](uint32_t a, uint32_t b) {
        return dm_.CompareTotalOrder(i, images[a].data(), images[b].data()) < 0;
      });
      ASSERT_EQ(index.List.ToVector(), expected);
      for (size_t p = 0; p < index.List.Count(); ++p) {
        const uint8_t* key = index.List.KeyAt(p);
        if (key == nullptr) continue;
        uint8_t want[TvlKeyPrefixCoder::kMaxWidth];
        index.Coder.Encode(images[index.List.At(p)].data(), index.Header.Fields.size(), true, want);
        ASSERT_EQ(std::memcmp(key, want, index.List.KeyWidth()), 0) << "position " << p;
      }
    }
  }

  // Searches by every leading part of each key, and of every record in the
  // entries' order, against a linear count with the full comparison.
  void ExpectSearchesAgree(std::mt19937& rng, int probes) {
    const int32_t n = dm_.RecordCount();
    for (size_t i = 0; i < dm_.IndexCount(); ++i) {
      SCOPED_TRACE(dm_.Index(i).Header.Name);
      for (int t = 0; t < probes; ++t) {
        const std::vector<uint8_t> key = RandomRecord(dm_, rng, 1);
        for (size_t k = 1; k <= dm_.Index(i).Header.Fields.size(); ++k) {
          size_t before = 0, not_after = 0;
          for (int32_t p = 0; p < n; ++p) {
            const uint32_t r = dm_.Index(i).List.At(static_cast<size_t>(p));
            const int c =
                dm_.CompareKeyPrefix(i, dm_.GetRecord(static_cast<int32_t>(r)), key.data(), k);
            before += c < 0;
            not_after += c <= 0;
            if (t == 0) {
              ASSERT_EQ(dm_.CompareIndexEntry(i, static_cast<size_t>(p), key.data(), k), c);
            }
          }
          ASSERT_EQ(dm_.IndexBound(i, key.data(), k, false), before) << "fields " << k;
          ASSERT_EQ(dm_.IndexBound(i, key.data(), k, true), not_after) << "fields " << k;
        }
      }
      for (int32_t p = 0; p < n; p += 7) {
        const uint32_t r = dm_.Index(i).List.At(static_cast<size_t>(p));
        const uint8_t* rec = dm_.GetRecord(static_cast<int32_t>(r));
        const std::vector<uint8_t> image(rec, rec + dm_.Geometry().RecordSize);
        ASSERT_EQ(dm_.IndexBoundTotal(i, image.data()), static_cast<size_t>(p));
        ASSERT_EQ(dm_.FindRecordPosition(i, static_cast<int32_t>(r)), p);
      }
    }
  }

  test::TempDir dir_;
  TvlStoreLocation location_{dir_.Path(), kStoreDisk};
  TestClient client_;
  TVelDataManager dm_{"keys", &location_};
};

// Prefixes agree with the full comparison: a smaller prefix means a smaller
// key; a complete, equal one means an equal key. Checked for every pair of
// a pool of records, on every leading part of each key, the way a search
// uses them (the entry's whole prefix against the sought part's).
TEST_F(KeyPrefixTest, PrefixOrderAgreesWithTheFullComparison) {
  std::mt19937 rng(5);
  std::vector<std::vector<uint8_t>> pool;
  for (uint32_t id = 1; id <= 150; ++id) pool.push_back(RandomRecord(dm_, rng, id % 40 + 1));
  for (size_t i = 0; i < dm_.IndexCount(); ++i) {
    const TvlIndex& index = dm_.Index(i);
    SCOPED_TRACE(index.Header.Name);
    const size_t fields = index.Header.Fields.size();
    const size_t w = index.Coder.Width();
    ASSERT_GT(w, 0u);
    std::vector<std::vector<uint8_t>> entry(pool.size(), std::vector<uint8_t>(w));
    for (size_t a = 0; a < pool.size(); ++a) {
      index.Coder.Encode(pool[a].data(), fields, true, entry[a].data());
    }
    size_t decided = 0;
    for (size_t k = 1; k <= fields; ++k) {
      for (size_t b = 0; b < pool.size(); ++b) {
        uint8_t sought[TvlKeyPrefixCoder::kMaxWidth];
        const TvlKeyPrefix sp = index.Coder.Encode(pool[b].data(), k, false, sought);
        uint8_t total[TvlKeyPrefixCoder::kMaxWidth];
        const TvlKeyPrefix tp = index.Coder.Encode(pool[b].data(), fields, true, total);
        for (size_t a = 0; a < pool.size(); ++a) {
          const int full = dm_.CompareKeyPrefix(i, pool[a].data(), pool[b].data(), k);
          const int c = Sign(std::memcmp(entry[a].data(), sought, sp.Length));
          if (c != 0 || sp.Complete) {
            ++decided;
            ASSERT_EQ(c, full) << "records " << a << ", " << b << ", fields " << k;
          }
          if (k != fields) continue;
          const int t = Sign(std::memcmp(entry[a].data(), total, tp.Length));
          if (t != 0 || tp.Complete) {
            ASSERT_EQ(t, dm_.CompareTotalOrder(i, pool[a].data(), pool[b].data()))
                << "records " << a << ", " << b;
          }
        }
      }
    }
    // The prefixes decide most comparisons here (they are meant to).
    EXPECT_GT(decided, pool.size() * pool.size() * fields / 2);
  }
}

// The lists follow appends, updates and deletes in the full comparison's
// order, with keys that tie on long stretches; searches agree with a linear
// count; the same after a reopen, when the saved lists come back without
// keys and searches compute them as they go.
TEST_F(KeyPrefixTest, ListsAndSearchesFollowChanges) {
  std::mt19937 rng(11);
  uint32_t next_id = 1;
  auto change = [&](int count) {
    for (int op = 0; op < count; ++op) {
      const int32_t n = dm_.RecordCount();
      const unsigned kind = rng() % 8;
      if (n < 20 || kind < 4) {
        const std::vector<uint8_t> r = RandomRecord(dm_, rng, next_id++);
        dm_.AppendRecord(r.data(), 0);
      } else if (kind < 7) {
        const auto rec_no = static_cast<int32_t>(rng() % static_cast<unsigned>(n));
        const uint32_t id = TVelDataManager::RecordId(dm_.GetRecord(rec_no), dm_.Geometry());
        const std::vector<uint8_t> r = RandomRecord(dm_, rng, id);
        dm_.UpdateRecord(r.data(), static_cast<int>(rng() % dm_.IndexCount()), rec_no);
      } else {
        dm_.vlDeleteRecord(0, static_cast<int32_t>(rng() % static_cast<unsigned>(n)));
      }
    }
  };
  for (int round = 0; round < 3; ++round) {
    change(70);
    ASSERT_NO_FATAL_FAILURE(ExpectListsInOrder());
    ASSERT_NO_FATAL_FAILURE(ExpectSearchesAgree(rng, 3));
  }
  dm_.DisconnectDataset(&client_);
  ASSERT_EQ(dm_.ConnectDataset(&client_), kOpenOk);
  EXPECT_EQ(dm_.Index(1).List.KeyAt(0), nullptr);  // loaded without keys
  ASSERT_NO_FATAL_FAILURE(ExpectSearchesAgree(rng, 2));
  change(60);
  ASSERT_NO_FATAL_FAILURE(ExpectListsInOrder());
  ASSERT_NO_FATAL_FAILURE(ExpectSearchesAgree(rng, 2));
}

// Keys stay beside their entries while chunks split and merge and entries
// are renumbered; searches compute the unknown keys they meet.
TEST(IndexListKeysTest, KeysFollowTheirEntries) {
  constexpr size_t kWidth = 5;
  auto key_of = [](uint32_t v, uint8_t* out) {
    for (size_t i = 0; i < kWidth; ++i) out[i] = static_cast<uint8_t>(v * 31 + i);
  };
  struct TEntry {
    uint32_t value;
    uint32_t keyed;  // the value the key was made from
    bool known;
  };
  std::vector<TEntry> model;
  TvlIndexList list;
  list.SetKeyWidth(kWidth);
  std::mt19937 rng(3);
  auto check = [&] {
    ASSERT_EQ(list.Count(), model.size());
    for (size_t p = 0; p < model.size(); ++p) {
      ASSERT_EQ(list.At(p), model[p].value) << p;
      const uint8_t* key = list.KeyAt(p);
      ASSERT_EQ(key != nullptr, model[p].known) << p;
      if (key == nullptr) continue;
      uint8_t want[kWidth];
      key_of(model[p].keyed, want);
      ASSERT_EQ(std::memcmp(key, want, kWidth), 0) << p;
    }
  };
  for (int round = 0; round < 4; ++round) {
    // Grow well past a chunk, then shrink, with known and unknown keys.
    for (int i = 0; i < 6000; ++i) {
      const size_t pos = rng() % (model.size() + 1);
      const uint32_t v = rng();
      const bool known = rng() % 3 != 0;
      uint8_t key[kWidth];
      key_of(v, key);
      list.Insert(pos, v, known ? key : nullptr);
      model.insert(model.begin() + static_cast<ptrdiff_t>(pos), {v, v, known});
    }
    for (int i = 0; i < 500; ++i) {
      const size_t pos = rng() % model.size();
      model[pos].value = rng();
      list.Set(pos, model[pos].value);
    }
    // A search without keys leaves them as they are.
    EXPECT_EQ(list.LowerBound([](uint32_t) { return true; }), list.Count());
    ASSERT_NO_FATAL_FAILURE(check());
    // A search with keys computes the keys it meets.
    const size_t found =
        list.Bound([&](uint32_t, const uint8_t* key) { return key != nullptr; },
                   [&](uint32_t v, uint8_t* out) { key_of(v, out); }, 0, list.Count());
    EXPECT_EQ(found, list.Count());
    for (size_t lo = 0, hi = model.size(); lo < hi;) {
      const size_t mid = lo + (hi - lo) / 2;
      if (!model[mid].known) model[mid] = {model[mid].value, model[mid].value, true};
      lo = mid + 1;
    }
    ASSERT_NO_FATAL_FAILURE(check());
    for (int i = 0; i < 5500; ++i) {
      const size_t pos = rng() % model.size();
      list.Erase(pos);
      model.erase(model.begin() + static_cast<ptrdiff_t>(pos));
    }
    ASSERT_NO_FATAL_FAILURE(check());
  }
  list.FillKeys([&](uint32_t v, uint8_t* out) { key_of(v, out); });
  for (TEntry& e : model) {
    if (!e.known) e = {e.value, e.value, true};
  }
  ASSERT_NO_FATAL_FAILURE(check());
}

// Saved keys: an entry keeps its saved key across inserts and erases
// around it (its chunk is split there, with no read) and across a move; a
// forgotten key is computed; a source that fails is dropped and the keys
// are computed.
TEST(IndexListKeysTest, SavedKeysFollowTheirEntriesThroughChanges) {
  constexpr size_t kWidth = 3;
  constexpr size_t kCount = 10000;
  // Saved keys carry a mark (0xAA) a computed key does not.
  auto saved_key = [](size_t pos, uint8_t* out) {
    out[0] = 0xAA;
    out[1] = static_cast<uint8_t>(pos);
    out[2] = static_cast<uint8_t>(pos >> 8);
  };
  auto key_of = [](uint32_t v, uint8_t* out) {
    out[0] = 0x55;
    out[1] = static_cast<uint8_t>(v);
    out[2] = static_cast<uint8_t>(v >> 8);
  };
  std::vector<uint32_t> values(kCount);
  for (size_t i = 0; i < kCount; ++i) values[i] = static_cast<uint32_t>(i);
  TvlIndexList list;
  list.SetKeyWidth(kWidth);
  list.Assign(values);
  size_t reads = 0;
  bool failing = false;
  list.SetKeySource([&](size_t first, size_t count, uint8_t* out) {
    ++reads;
    EXPECT_EQ(first % TvlIndexList::kSavedBlock, 0u);
    EXPECT_TRUE(count % TvlIndexList::kSavedBlock == 0 || first + count == kCount);
    for (size_t k = 0; k < count; ++k) saved_key(first + k, out + k * kWidth);
    return !failing;
  });
  ASSERT_TRUE(list.KeysAvailable());
  auto key_at = [&](size_t pos) {
    return list.Bound([&](uint32_t, const uint8_t*) { return false; },
                      [&](uint32_t v, uint8_t* out) { key_of(v, out); }, pos, pos + 1) == pos
               ? list.KeyAt(pos)
               : nullptr;
  };
  // A search reads the block of the entry it meets, once.
  const uint8_t* k = key_at(300);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k[0], 0xAA);
  EXPECT_EQ(k[1] | k[2] << 8, 300);
  EXPECT_EQ(reads, 1u);
  EXPECT_EQ(list.KeyAt(300 / TvlIndexList::kSavedBlock * TvlIndexList::kSavedBlock)[0], 0xAA);
  EXPECT_EQ(list.KeyAt(5000), nullptr);
  key_at(301);
  EXPECT_EQ(reads, 1u);
  // A move keeps the saved key; an insert reads nothing, and the entries
  // after it still find their saved keys, shifted with them.
  list.Set(5000, 77);
  list.Insert(4990, 123456);
  EXPECT_EQ(reads, 1u);
  EXPECT_EQ(list.KeyAt(4990), nullptr);
  EXPECT_EQ(list.At(5001), 77u);
  k = key_at(5001);
  EXPECT_EQ(k[0], 0xAA);
  EXPECT_EQ(k[1] | k[2] << 8, 5000);
  k = key_at(4991);
  EXPECT_EQ(k[1] | k[2] << 8, 4990);
  k = key_at(4989);
  EXPECT_EQ(k[1] | k[2] << 8, 4989);
  // The new entry's key is computed.
  EXPECT_EQ(key_at(4990)[0], 0x55);
  list.Erase(0);
  EXPECT_EQ(list.KeyAt(299)[1] | list.KeyAt(299)[2] << 8, 300);
  // A forgotten key is computed; its neighbours keep their saved keys.
  list.ForgetKey(6000);
  EXPECT_EQ(key_at(6000)[0], 0x55);
  EXPECT_EQ(key_at(6001)[0], 0xAA);
  EXPECT_EQ(key_at(5999)[0], 0xAA);
  // Inserting and erasing at chunk ends and around one another.
  for (const size_t at : {size_t{0}, size_t{2047}, size_t{2048}, size_t{4096}}) {
    list.Insert(at, 200000 + static_cast<uint32_t>(at));
    EXPECT_EQ(list.At(at), 200000 + at);
    list.Erase(at);
  }
  list.Insert(list.Count(), 300000);
  EXPECT_EQ(list.At(list.Count() - 1), 300000u);
  k = key_at(list.Count() - 2);
  EXPECT_EQ(k[1] | k[2] << 8, static_cast<int>(kCount - 1));
  // Chunks left as they were still map positions to their saved keys (one
  // entry in, one out before them).
  k = key_at(8999);
  EXPECT_EQ(k[0], 0xAA);
  EXPECT_EQ(k[1] | k[2] << 8, 8999);
  // A failing source is dropped: keys are computed from then on.
  failing = true;
  k = key_at(7000);
  EXPECT_EQ(k[0], 0x55);
  EXPECT_FALSE(list.HasKeySource());
  EXPECT_FALSE(list.KeysAvailable());
  const size_t after = reads;
  k = key_at(7500);
  EXPECT_EQ(k[0], 0x55);
  EXPECT_EQ(reads, after);
  // Known keys stay.
  EXPECT_EQ(list.KeyAt(8999)[0], 0xAA);
}

// With the first key of every saved block kept in memory, a search over the
// whole list compares those and reads only the block it ends in, for any
// key; the block-start entries themselves need no read at all.
TEST(IndexListKeysTest, SearchesReadOneSavedBlockWithFirstKeys) {
  constexpr size_t kWidth = 4;
  constexpr size_t kCount = 100000;
  constexpr size_t kBlock = TvlIndexList::kSavedBlock;
  // Entry i holds record 3 * i + 1; its key is the record number, big-endian.
  auto key_of = [](uint32_t v, uint8_t* out) {
    for (int b = 0; b < 4; ++b) out[b] = static_cast<uint8_t>(v >> (24 - 8 * b));
  };
  std::vector<uint32_t> values(kCount);
  for (size_t i = 0; i < kCount; ++i) values[i] = static_cast<uint32_t>(3 * i + 1);
  std::vector<uint8_t> fence((kCount + kBlock - 1) / kBlock * kWidth);
  for (size_t b = 0; b * kBlock < kCount; ++b) key_of(values[b * kBlock], &fence[b * kWidth]);
  // A second list changes shape before its searches: split chunks keep
  // reading saved keys, with unaligned starts.
  for (const bool changed : {false, true}) {
    SCOPED_TRACE(changed ? "after changes" : "as loaded");
    TvlIndexList list;
    list.SetKeyWidth(kWidth);
    list.Assign(values);
    size_t reads = 0;
    list.SetKeySource(
        [&](size_t first, size_t count, uint8_t* out) {
          ++reads;
          EXPECT_EQ(first % kBlock, 0u);
          EXPECT_TRUE(count % kBlock == 0 || first + count == kCount);
          for (size_t k = 0; k < count; ++k) key_of(values[first + k], out + k * kWidth);
          return true;
        },
        fence);
    std::vector<uint32_t> model = values;
    if (changed) {
      for (const size_t at : {size_t{5}, size_t{40000}, size_t{40001}, size_t{99990}}) {
        list.Erase(at);
        model.erase(model.begin() + static_cast<ptrdiff_t>(at));
      }
      uint8_t key[kWidth];
      key_of(3 * 2000 + 2, key);
      list.Insert(2001, 3 * 2000 + 2, key);
      model.insert(model.begin() + 2001, 3 * 2000 + 2);
    }
    for (size_t probe = 0; probe < 3 * kCount + 3; probe += 977) {
      const size_t before = reads;
      uint8_t target[kWidth];
      key_of(static_cast<uint32_t>(probe), target);
      const size_t pos = list.Bound(
          [&](uint32_t, const uint8_t* key) { return std::memcmp(key, target, kWidth) < 0; },
          key_of, 0, list.Count());
      EXPECT_EQ(pos, static_cast<size_t>(std::lower_bound(model.begin(), model.end(), probe) -
                                         model.begin()))
          << probe;
      if (!changed) {
        EXPECT_LE(reads - before, 1u) << probe;
      }
    }
    EXPECT_EQ(list.ToVector(), model);
  }
}

}  // namespace
}  // namespace vel
