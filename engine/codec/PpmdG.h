#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vel {

// PPMd variant G: a context model of order up to 16 with information
// inheritance and secondary escape estimation, driving a carry-less range
// coder. The model lives in one arena of 12-byte units addressed by 32-bit
// offsets, so that it runs out of memory (and restarts) exactly when the
// model it is compatible with does.
//
// An object holds one arena, reused while its size stays the same, and is
// used by one thread at a time.
class TvlPpmdG {
 public:
  static constexpr int kMinOrder = 2;
  static constexpr int kMaxOrder = 16;

  // Encodes the whole input as one stream (no header): every symbol, then
  // the end of data. False for an order or memory size out of range (order
  // 2..16, 1..256 MB) or when the arena cannot be had.
  bool Encode(const uint8_t* in, size_t in_size, int max_order, int memory_mb,
              std::vector<uint8_t>& out);
  // Decodes a stream into at most max_out bytes. False when the input is
  // damaged: a coder state that cannot arise, more output than max_out, or an
  // end of data that does not come before the input runs out.
  bool Decode(const uint8_t* in, size_t in_size, int max_order, int memory_mb, size_t max_out,
              std::vector<uint8_t>& out);

  // Model restarts (memory exhausted) during the last Encode or Decode.
  int Restarts() const { return restarts_; }

 private:
  // Layout of a context (12 bytes): NumStats u16, SummFreq u16, Stats u32,
  // Suffix u32; a one-state context keeps its state in SummFreq and Stats.
  // A state (6 bytes): Symbol u8, Freq u8, Successor u32.
  struct TSee2 {
    uint16_t Summ;
    uint8_t Shift;
    uint8_t Count;
  };
  struct TSubRange {
    uint32_t LowCount, HighCount, Scale;
  };

  bool StartSubAllocator(int memory_mb);
  void InitSubAllocator();
  uint32_t AllocContext();
  uint32_t AllocUnitsRare(int nu);
  uint32_t ExpandUnits(uint32_t old, int old_nu);
  uint32_t ShrinkUnits(uint32_t old, int old_nu, int new_nu);
  void FreeUnits(uint32_t p, int old_nu);
  void InsertNode(uint32_t p, int indx);
  uint32_t RemoveNode(int indx);
  void SplitBlock(uint32_t p, int old_indx, int new_indx);
  uint32_t I2B(int indx) const { return 12u * indx2units_[indx]; }

  void StartModel();
  void Rescale(uint32_t ctx);
  bool MakeRoot(unsigned skip_count, uint32_t p1);
  void UpdateModel();
  void ClearMask();
  uint32_t MakeEscFreq2(uint32_t ctx, int diff);
  void See2Update(uint32_t see);
  void Update1(uint32_t ctx, uint32_t p);
  void Update2(uint32_t ctx, uint32_t p);
  uint16_t& BinSummFor(uint32_t ctx);

  void EncodeBinSymbol(uint32_t ctx, int symbol);
  void EncodeSymbol1(uint32_t ctx, int symbol);
  void EncodeSymbol2(uint32_t ctx, int symbol);
  bool DecodeBinSymbol(uint32_t ctx);
  bool DecodeSymbol1(uint32_t ctx);
  bool DecodeSymbol2(uint32_t ctx);

  // Arena access.
  uint16_t U16(uint32_t at) const;
  uint32_t U32(uint32_t at) const;
  void SetU16(uint32_t at, uint16_t v);
  void SetU32(uint32_t at, uint32_t v);
  uint8_t& Byte(uint32_t at) { return heap_[at]; }
  // Context fields.
  uint16_t NumStats(uint32_t c) const { return U16(c); }
  void SetNumStats(uint32_t c, uint16_t v) { SetU16(c, v); }
  uint16_t SummFreq(uint32_t c) const { return U16(c + 2); }
  void SetSummFreq(uint32_t c, uint16_t v) { SetU16(c + 2, v); }
  uint32_t Stats(uint32_t c) const { return U32(c + 4); }
  void SetStats(uint32_t c, uint32_t v) { SetU32(c + 4, v); }
  uint32_t Suffix(uint32_t c) const { return U32(c + 8); }
  void SetSuffix(uint32_t c, uint32_t v) { SetU32(c + 8, v); }
  static uint32_t OneState(uint32_t c) { return c + 2; }
  // State fields.
  uint8_t& Symbol(uint32_t s) { return heap_[s]; }
  uint8_t& Freq(uint32_t s) { return heap_[s + 1]; }
  uint32_t Successor(uint32_t s) const { return U32(s + 2); }
  void SetSuccessor(uint32_t s, uint32_t v) { SetU32(s + 2, v); }
  void SwapStates(uint32_t a, uint32_t b);
  void CopyState(uint32_t to, uint32_t from);

  // Range coder.
  void EncodeRange(std::vector<uint8_t>& out);
  void EncodeShift(unsigned shift);
  void EncoderNormalize(std::vector<uint8_t>& out);
  bool DecoderNormalize();
  uint8_t NextByte();

  std::vector<uint8_t> heap_;
  uint32_t heap_start_ = 0;
  uint32_t sub_allocator_size_ = 0;
  uint32_t lo_unit_ = 0, hi_unit_ = 0, last_breath_ = 0;
  uint32_t free_list_[38] = {};
  uint8_t indx2units_[38] = {};
  uint8_t units2indx_[128] = {};

  uint32_t min_context_ = 0, med_context_ = 0, max_context_ = 0;
  uint32_t found_state_ = 0;
  int num_masked_ = 0, init_esc_ = 0, order_fall_ = 0, max_order_ = 0;
  uint8_t char_mask_[256] = {};
  uint8_t ns2indx_[256] = {};
  uint8_t ns2bsindx_[256] = {};
  uint8_t esc_count_ = 0, prev_success_ = 0;
  uint16_t bin_summ_[128][16] = {};
  TSee2 see2_[44][8] = {};
  TSubRange sub_range_{};
  int restarts_ = 0;
  bool model_failed_ = false;

  uint32_t low_ = 0, code_ = 0, range_ = 0;
  const uint8_t* in_ = nullptr;
  size_t in_size_ = 0, in_pos_ = 0, overread_ = 0;
};

}  // namespace vel
