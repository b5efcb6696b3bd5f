/*
 * Enciphers record field areas and BLOB bytes with a cipher built from the table password, and
 * checks the result with a checksum string. ChangeBufferEncryption stores the checksum of the
 * plain field area before encrypting, and after decrypting compares against it. CheckTablePassword
 * tests a password by decrypting the first record.
 */
#include <cstring>
#include <vector>

#include "engine/codec/ChecksumString.h"
#include "engine/platform/Exception.h"
#include "engine/tables/VelDataManager.h"

namespace vel {

TvlEngineCipher& TVelDataManager::Cipher() {
  // Built on first use from the password set at that moment; CheckTablePassword resets it so a new
  // password takes effect.
  if (!cipher_) cipher_ = std::make_unique<TvlEngineCipher>(settings_.Password);
  return *cipher_;
}

void TVelDataManager::CountBufferCrc(const uint8_t* record, int32_t length, uint8_t* slot) const {
  if (!record || !slot || length < 0) {
    throw Exception("Error in TVelDataManager.CountBufferCrc - crc calc error, encoding");
  }
  vlStoreChecksumString(vlChecksumString(record, static_cast<size_t>(length)), slot,
                        kRecordChecksumSlotSize);
}

// The field area is enciphered; the record ID, null bitmap and checksum slot
// stay plain. The checksum string is of the plain field area.
void TVelDataManager::ChangeBufferEncryption(uint8_t* record, bool encode) {
  if (!record)
    throw Exception("Error in TVelDataManager.ChangeBufferEncryption - buffer 0 pointer.");
  const size_t size = static_cast<size_t>(geometry_.DataSize);
  uint8_t* slot = record + geometry_.ChecksumOffset();
  if (encode) {
    // The checksum is stored before encryption, so it describes the plain bytes.
    CountBufferCrc(record, geometry_.DataSize, slot);
    if (!Cipher().Encrypt(record, size)) {
      throw Exception("Error in TVelDataManager.ChangeBufferEncryption - encoding error.");
    }
    return;
  }
  if (!Cipher().Decrypt(record, size)) {
    throw Exception("Error in TVelDataManager.ChangeBufferEncryption - decoding error.");
  }
  // A mismatch after decrypting means a wrong password or damaged record, and it throws.
  if (!vlChecksumStringMatches(vlChecksumString(record, size), slot, kRecordChecksumSlotSize)) {
    throw Exception("Error in TVelDataManager.ChangeBufferEncryption - crc calc error, decoding 2");
  }
}

bool TVelDataManager::CheckTablePassword() {
  // An empty password always fails. An unencrypted or empty table accepts any other password.
  if (settings_.Password.empty()) return false;
  cipher_.reset();
  if (!encrypted_ || record_count_ == 0) return true;
  std::vector<uint8_t> record(static_cast<size_t>(geometry_.RecordSize));
  try {
    dat_file_->ReadBufferAt(records_start_, record.data(), geometry_.RecordSize);
    ChangeBufferEncryption(record.data(), false);
  } catch (const std::exception&) {
    cipher_.reset();
    return false;
  }
  return true;
}

}  // namespace vel
