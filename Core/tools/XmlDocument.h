// The XML document: loads a file into its tree and keeps the list of errors
// found, each with file, message, line and column.
#pragma once

#include "Core/base/QvObject.h"
#include "Core/interfaces/IDynamicArray.h"
#include "Core/interfaces/IXml.h"

namespace qv {

class XmlDataStream final : public QvObject<XmlDataStream, Module::App, IXmlDataStream> {
 public:
  static constexpr ComponentDescription kDescription{
      kClsXmlDataStream, 0, u"XML stream", u"QV low level XML dtd/data stream", ComponentDefaults::kMakerCopyright, u""};

  XmlDataStream();
  ~XmlDataStream();

  bool SupportsInterface(ClassId iid) const { return iid == kClsXmlDataStream || iid == kIidComponentInfo; }

  ErrorCode Clear() override;
  ErrorCode Reserved1() override { return err::kOk; }
  ErrorCode Load(const char16_t* path, std::uint32_t flags) override;
  ErrorCode GetContents(IXmlContentsStream** out) override;
  ErrorCode GetDtd(IXmlDtdStream** out) override;
  ErrorCode Reserved2() override { return err::kOk; }
  ErrorCode ReportError(ErrorCode code, const char16_t* file, const char16_t* textStart, const char16_t* position,
                        ...) override;
  ErrorCode GetError(std::int32_t index, char16_t* message, std::int32_t messageChars, char16_t* file,
                     std::int32_t fileChars, std::int32_t* line, std::int32_t* column) override;
  std::int32_t GetErrorCount() override;

 private:
  ErrorCode ParseText(const char16_t* text);

  IXmlContentsStream* tree_ = nullptr;
  IXmlDtdStream* dtd_ = nullptr;
  char16_t path_[1600] = {};
  char16_t fileName_[512] = {};
  IDynamicArray* errors_ = nullptr;
};

// The XML declaration check on the first characters of a file: settles the
// encoding name (at most 15 units, "UTF-8" without declaration).
ErrorCode CheckXmlDeclaration(const char16_t* head, std::uint32_t flags, char16_t* encoding, std::int32_t chars);

}  // namespace qv
