#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/platform/Component.h"
#include "engine/platform/DateTime.h"
#include "engine/platform/Exception.h"
#include "engine/platform/FieldType.h"

namespace vel {

class TDataSet;

enum class TFieldKind : uint8_t { fkData, fkCalculated, fkLookup, fkInternalCalc };

class TField;
using TFieldNotifyEvent = std::function<void(TField&)>;

// One column of a dataset. The dataset keeps the value in its record
// buffer; a field reads and writes it in the native form of its type
// (GetData / SetData) and converts it for the As... accessors.
class TField : public TComponent {
 public:
  TField(TComponent* owner, TFieldType type, int32_t size);
  ~TField() override;

  TDataSet* DataSet() const { return dataset_; }
  // Attaching a field adds it to the dataset's fields.
  void SetDataSet(TDataSet* dataset);

  const std::string& FieldName() const { return field_name_; }
  void SetFieldName(const std::string& name) { field_name_ = name; }
  std::string DisplayName() const { return display_label_.empty() ? field_name_ : display_label_; }
  void SetDisplayLabel(const std::string& label) { display_label_ = label; }
  TFieldType DataType() const { return data_type_; }
  int32_t Size() const { return size_; }
  // Field number from 1 for data fields; calculated fields have 0... set by
  // the dataset when fields are bound.
  int32_t FieldNo() const { return field_no_; }
  void SetFieldNo(int32_t n) { field_no_ = n; }
  TFieldKind FieldKind() const { return kind_; }
  void SetFieldKind(TFieldKind kind) { kind_ = kind; }
  bool Calculated() const { return kind_ != TFieldKind::fkData; }
  bool Required() const { return required_; }
  void SetRequired(bool r) { required_ = r; }
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool r) { read_only_ = r; }
  // Offset of the field's has-value byte in the calculated area.
  int32_t Offset() const { return offset_; }
  void SetOffset(int32_t o) { offset_ = o; }
  // Bytes of the native form.
  virtual int32_t DataSize() const;

  TFieldNotifyEvent OnChange;
  std::function<void(TField&, const void* buffer)> OnValidate;

  // Native value: false when NULL. buffer may be null to ask only that.
  bool GetData(void* buffer) const;
  // Writes a native value; null writes NULL.
  void SetData(const void* buffer);
  // The validation event (before a value is stored).
  void Validate(const void* buffer);
  // The field-change event (after a value was stored).
  void Change();

  bool IsNull() const { return !GetData(nullptr); }
  void Clear() { SetData(nullptr); }

  virtual std::string AsString() const;
  virtual void SetAsString(const std::string& v);
  virtual int32_t AsInteger() const;
  virtual void SetAsInteger(int32_t v);
  virtual int64_t AsLargeInt() const;
  virtual void SetAsLargeInt(int64_t v);
  virtual double AsFloat() const;
  virtual void SetAsFloat(double v);
  virtual TDateTime AsDateTime() const;
  virtual void SetAsDateTime(TDateTime v);
  virtual bool AsBoolean() const;
  virtual void SetAsBoolean(bool v);

 protected:
  [[noreturn]] void ConversionError(const char* type_name) const;
  void CheckWritable();
  // The text forms of the integer types: decimal digits; empty is NULL.
  std::string IntegerText() const;
  void SetIntegerText(const std::string& v);

 private:
  TDataSet* dataset_ = nullptr;
  std::string field_name_;
  std::string display_label_;
  TFieldType data_type_;
  int32_t size_;
  int32_t field_no_ = 0;
  TFieldKind kind_ = TFieldKind::fkData;
  bool required_ = false;
  bool read_only_ = false;
  int32_t offset_ = 0;
};

class TStringField : public TField {
 public:
  TStringField(TComponent* owner, int32_t size) : TField(owner, TFieldType::ftString, size) {}
  int32_t DataSize() const override { return Size() + 1; }
  std::string AsString() const override;
  void SetAsString(const std::string& v) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t v) override { SetAsString(std::to_string(v)); }
  int64_t AsLargeInt() const override;
  void SetAsLargeInt(int64_t v) override { SetAsString(std::to_string(v)); }
  double AsFloat() const override;
  void SetAsFloat(double v) override;
  TDateTime AsDateTime() const override;
  void SetAsDateTime(TDateTime v) override;
  bool AsBoolean() const override;
  void SetAsBoolean(bool v) override { SetAsString(v ? "True" : "False"); }
};

// Wide text: the native form is a pointer to zero-terminated UTF-16 units;
// As... accessors speak UTF-8.
class TWideStringField : public TField {
 public:
  TWideStringField(TComponent* owner, int32_t size)
      : TField(owner, TFieldType::ftWideString, size) {}
  int32_t DataSize() const override { return static_cast<int32_t>(sizeof(const char16_t*)); }
  std::u16string AsWideString() const;
  void SetAsWideString(const std::u16string& v);
  std::string AsString() const override;
  void SetAsString(const std::string& v) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t v) override { SetAsString(std::to_string(v)); }
  double AsFloat() const override;
  void SetAsFloat(double v) override;
};

// Smallint, Integer, Word and AutoInc values.
class TIntegerField : public TField {
 public:
  TIntegerField(TComponent* owner, TFieldType type) : TField(owner, type, 0) {}
  int32_t DataSize() const override;
  std::string AsString() const override;
  void SetAsString(const std::string& v) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t v) override;
  int64_t AsLargeInt() const override;
  void SetAsLargeInt(int64_t v) override;
  double AsFloat() const override { return static_cast<double>(AsLargeInt()); }
  void SetAsFloat(double v) override;
  bool AsBoolean() const override { return AsLargeInt() != 0; }
  void SetAsBoolean(bool v) override { SetAsInteger(v ? 1 : 0); }
};

class TLargeintField : public TField {
 public:
  explicit TLargeintField(TComponent* owner) : TField(owner, TFieldType::ftLargeint, 0) {}
  int32_t DataSize() const override { return 8; }
  std::string AsString() const override;
  void SetAsString(const std::string& v) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t v) override { SetAsLargeInt(v); }
  int64_t AsLargeInt() const override;
  void SetAsLargeInt(int64_t v) override;
  double AsFloat() const override { return static_cast<double>(AsLargeInt()); }
  void SetAsFloat(double v) override;
};

// Float, Currency and BCD values (8-byte doubles).
class TFloatField : public TField {
 public:
  TFloatField(TComponent* owner, TFieldType type) : TField(owner, type, 0) {}
  int32_t DataSize() const override { return 8; }
  std::string AsString() const override;
  void SetAsString(const std::string& v) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t v) override { SetAsFloat(v); }
  int64_t AsLargeInt() const override;
  void SetAsLargeInt(int64_t v) override { SetAsFloat(static_cast<double>(v)); }
  double AsFloat() const override;
  void SetAsFloat(double v) override;
};

// Native form: 2 bytes, the value (0 or 1) in the first.
class TBooleanField : public TField {
 public:
  explicit TBooleanField(TComponent* owner) : TField(owner, TFieldType::ftBoolean, 0) {}
  int32_t DataSize() const override { return 2; }
  std::string AsString() const override;
  void SetAsString(const std::string& v) override;
  bool AsBoolean() const override;
  void SetAsBoolean(bool v) override;
  int32_t AsInteger() const override { return AsBoolean() ? 1 : 0; }
  void SetAsInteger(int32_t v) override { SetAsBoolean(v != 0); }
};

// Date (native: int32 day number), Time (int32 milliseconds of the day) and
// DateTime (double milliseconds since the start of day 1).
class TDateTimeField : public TField {
 public:
  TDateTimeField(TComponent* owner, TFieldType type) : TField(owner, type, 0) {}
  int32_t DataSize() const override { return DataType() == TFieldType::ftDateTime ? 8 : 4; }
  std::string AsString() const override;
  void SetAsString(const std::string& v) override;
  TDateTime AsDateTime() const override;
  void SetAsDateTime(TDateTime v) override;
  double AsFloat() const override { return AsDateTime(); }
  void SetAsFloat(double v) override { SetAsDateTime(v); }
};

// Fixed-size bytes; AsString gives the raw bytes.
class TBytesField : public TField {
 public:
  TBytesField(TComponent* owner, int32_t size) : TField(owner, TFieldType::ftBytes, size) {}
  int32_t DataSize() const override { return Size(); }
  std::string AsString() const override;
  void SetAsString(const std::string& v) override;
};

// BLOB, memo and graphic fields: values travel through streams of the
// dataset, not through record buffers.
class TBlobField : public TField {
 public:
  TBlobField(TComponent* owner, TFieldType type) : TField(owner, type, 0) {}
  int32_t DataSize() const override { return 0; }
  std::string AsString() const override;
  void SetAsString(const std::string& v) override;
};

// Makes the field object for a type.
TField* CreateFieldOfType(TComponent* owner, TFieldType type, int32_t size);

}  // namespace vel
