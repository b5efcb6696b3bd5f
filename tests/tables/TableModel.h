/*
 * Builds a six-field table with six indexes over it, fills records at random and checks a
 * TVelDataManager against a plain list of record images. RandomRecord makes one image per call
 * from a shared generator, and the caller keeps the images in a vector in record order.
 * ExpectMatchesModel first compares each stored record's bytes with the model. It then brings the
 * indexes current and compares each index list with the model positions sorted by
 * ReferenceCompare, which works out key order from the index header alone.
 */
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "engine/platform/Bytes.h"
#include "engine/platform/Collation.h"
#include "engine/platform/TextConvert.h"
#include "engine/tables/VelDataManager.h"
#include "tests/support/TableHelpers.h"

namespace vel::test {

// A table with one field of most key types, indexes over them, and an
// independent model of what it must hold.
//   0 Name   ftString(12)    1 Qty   ftInteger    2 When  ftDate
//   3 Price  ftFloat         4 Wide  ftWideString(6)    5 Amount ftBCD
inline TFieldDefs ModelFields() {
  using enum TFieldType;
  return {{"Name", ftString, 12, false},    {"Qty", ftInteger, 0, false},
          {"When", ftDate, 0, false},       {"Price", ftFloat, 0, false},
          {"Wide", ftWideString, 6, false}, {"Amount", ftBCD, 0, false}};
}

inline TIndexDefs ModelIndexes() {
  // Flags combine with |, so ByName is both case-insensitive and descending while ByWide is only
  // case-insensitive. ReferenceCompare sees these only through the header's per-key-field
  // Ascending and CaseInsensitive entries.
  return {{"ByName", "Name", "Name", "Name", ixCaseInsensitive | ixDescending},
          {"ByQtyName", "Qty;Name", "", "Name", ixDescending},
          {"ByWhen", "When", "", "", 0},
          {"ByPrice", "Price", "", "", ixDescending},
          {"ByWide", "Wide", "", "", ixCaseInsensitive},
          {"ByAmount", "Amount", "", "", 0}};
}

// A random record: every field may be NULL; texts differ in case.
inline std::vector<uint8_t> RandomRecord(const TVelDataManager& dm, std::mt19937& rng,
                                         uint32_t id) {
  // Returns 0..n-1 as the generator's output modulo n, so n must be positive. Each call advances
  // the shared generator, so the order of the picks below fixes which record a given seed yields.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  // The eight entries match pick(8). The pairs that differ only in case, and the empty string,
  // give case-insensitive key ties that fall back to record ID.
  static const char* kNames[] = {"ann", "Ann", "bob", "BOB", "carl", "", "zoe", "\xC3\xA9ve"};
  RecordImage r(dm);
  r.Id(id);
  // Each field is NULL when pick(8) is 0, one time in eight. The value is drawn only otherwise, so
  // a NULL field takes one draw and a set field takes two.
  if (pick(8) == 0)
    r.Null(0);
  else
    r.Str(0, kNames[pick(8)]);
  if (pick(8) == 0)
    r.Null(1);
  else
    r.Val<int32_t>(1, pick(7) - 3);
  if (pick(8) == 0)
    r.Null(2);
  else
    r.Val<int32_t>(2, 730000 + pick(5));
  if (pick(8) == 0)
    r.Null(3);
  else
    r.Val<double>(3, (pick(9) - 4) * 0.5);
  if (pick(8) == 0) {
    r.Null(4);
  } else {
    // The wide field is written by hand: at most three UTF-16 units, low byte first, go into an
    // 8-byte slot whose last two bytes stay zero. For "carl" only "car" is stored.
    std::u16string w = Utf8ToUtf16(kNames[pick(8)]);
    std::vector<uint8_t> slot(8, 0);
    for (size_t i = 0; i < w.size() && i < 3; ++i) {
      slot[2 * i] = static_cast<uint8_t>(w[i]);
      slot[2 * i + 1] = static_cast<uint8_t>(w[i] >> 8);
    }
    // data() is const, hence the cast; the slot overwrites the field's bytes in place at its
    // offset.
    std::memcpy(const_cast<uint8_t*>(r.data()) + dm.FieldHeaders()[4].Offset, slot.data(), 8);
  }
  if (pick(8) == 0)
    r.Null(5);
  else
    r.Val<double>(5, pick(5) * 10.0 - 15.0);
  return r.bytes();
}

// The key order written out independently: NULL first, then by value; the
// direction per key field; ties by record ID.
inline int ReferenceCompare(const TVelDataManager& dm, const TvlIndexHeader& h, const uint8_t* a,
                            const uint8_t* b) {
  using enum TFieldType;
  const TvlCollation& coll = TvlCollation::Instance();
  for (size_t k = 0; k < h.Fields.size(); ++k) {
    const int f = h.Fields[k];
    int r = 0;
    // A negative field number is a record ID key, and this branch yields only -1 or 1.
    if (f < 0) {
      r = TVelDataManager::RecordId(a, dm.Geometry()) < TVelDataManager::RecordId(b, dm.Geometry())
              ? -1
              : 1;
    } else {
      const TvlFieldHeader& fh = dm.FieldHeaders()[static_cast<size_t>(f)];
      bool na = dm.IsFieldNull(a, f), nb = dm.IsFieldNull(b, f);
      const uint8_t* pa = a + fh.Offset;
      const uint8_t* pb = b + fh.Offset;
      if (na || nb) {
        // NULL sorts before any value and two NULLs tie. After the flip below, a descending key
        // puts NULL last.
        r = na == nb ? 0 : (na ? -1 : 1);
      } else if (fh.DataType == ftString) {
        r = coll.Compare(reinterpret_cast<const char*>(pa), reinterpret_cast<const char*>(pb),
                         h.CaseInsensitive[k]);
      } else if (fh.DataType == ftWideString) {
        // Reads up to four 16-bit units, low byte first, and stops at the first zero, matching the
        // 8-byte slot RandomRecord writes.
        auto text = [](const uint8_t* p) {
          std::u16string s;
          for (int i = 0; i < 8; i += 2) {
            char16_t u = static_cast<char16_t>(p[i] | (p[i + 1] << 8));
            if (!u) break;
            s += u;
          }
          return s;
        };
        r = coll.CompareWide(text(pa), text(pb), h.CaseInsensitive[k]);
      } else if (fh.DataType == ftInteger || fh.DataType == ftDate) {
        int32_t x = LoadLe<int32_t>(pa), y = LoadLe<int32_t>(pb);
        r = x < y ? -1 : (x > y ? 1 : 0);
      } else {
        double x = LoadLe<double>(pa), y = LoadLe<double>(pb);
        r = x < y ? -1 : (x > y ? 1 : 0);
      }
      // Collation results may be any int; reducing them to -1, 0 or 1 keeps the negation for
      // descending keys exact.
      r = r < 0 ? -1 : (r > 0 ? 1 : 0);
    }
    if (!h.Ascending[k]) r = -r;
    if (r != 0) return r;
  }
  // When every key field ties, records fall back to ascending record ID whatever each field's
  // direction.
  uint32_t ia = TVelDataManager::RecordId(a, dm.Geometry());
  uint32_t ib = TVelDataManager::RecordId(b, dm.Geometry());
  return ia < ib ? -1 : (ia > ib ? 1 : 0);
}

// Checks records against the model and every current index against a
// brute-force sort of the model.
inline void ExpectMatchesModel(TVelDataManager& dm,
                               const std::vector<std::vector<uint8_t>>& model) {
  ASSERT_EQ(dm.RecordCount(), static_cast<int32_t>(model.size()));
  // Only the bytes from the record start up to NullOffset + NullBytes are compared.
  const size_t data = static_cast<size_t>(dm.Geometry().NullOffset() + dm.Geometry().NullBytes);
  for (size_t r = 0; r < model.size(); ++r) {
    const uint8_t* rec = dm.GetRecord(static_cast<int32_t>(r));
    ASSERT_EQ(std::memcmp(rec, model[r].data(), data), 0) << "record " << r;
  }
  // Index lists are read only after this call brings them up to date with the records.
  dm.EnsureIndexesCurrent();
  for (size_t i = 0; i < dm.IndexCount(); ++i) {
    const TvlIndex& index = dm.Index(i);
    std::vector<uint32_t> expected(model.size());
    // Expected order starts as model positions 0..n-1 and is sorted with ReferenceCompare, so it
    // holds positions in key order.
    std::iota(expected.begin(), expected.end(), 0u);
    std::sort(expected.begin(), expected.end(), [&](uint32_t a, uint32_t b) {
      return ReferenceCompare(dm, index.Header, model[a].data(), model[b].data()) < 0;
    });
    ASSERT_EQ(index.List.ToVector(), expected) << "index " << index.Header.Name;
  }
}

}  // namespace vel::test
