// Two classes that reserve a place for access to structured data; every
// operation of their own does nothing.
#pragma once

#include "Core/base/QvObject.h"

namespace qv {

constexpr ClassId kClsCStructs = 0x849e9e83519cf836ULL;
constexpr ClassId kClsTreeDataAccess = 0x849e9e83519cf837ULL;
constexpr ClassId kIidStructAccess = 0x2e343429fb3652b1ULL;
// The interface shares its number with the class TreeDataAccess, so one value answers both as a
// class id and as an interface id.
constexpr ClassId kIidTreeDataAccess = kClsTreeDataAccess;

struct IStructAccess : IQvObject {
  static constexpr ClassId kIid = kIidStructAccess;
  virtual ErrorCode Reserved1() = 0;
  virtual ErrorCode Reserved2() = 0;
};

struct ITreeDataAccess : IQvObject {
  static constexpr ClassId kIid = kIidTreeDataAccess;
  virtual ErrorCode Reserved1() = 0;
};

// Answers for its own interface and for component information; the operations report success
// without doing anything.
class CStructs final : public QvObject<CStructs, Module::App, IStructAccess> {
 public:
  static constexpr ComponentDescription kDescription{
      kClsCStructs, 0, u"CStructs", u"QV native C structures XML access", ComponentDefaults::kMakerCopyright, u""};

  ~CStructs();
  // The list is written by hand, so a base interface added to the class must be added here too, or
  // queries for it are refused.
  bool SupportsInterface(ClassId iid) const { return iid == kIidStructAccess || iid == kIidComponentInfo; }

  ErrorCode Reserved1() override { return err::kOk; }
  ErrorCode Reserved2() override { return err::kOk; }
};

// Adds a second interface to the first, and a single override of the shared operation name serves
// both bases.
class TreeDataAccess final : public QvObject<TreeDataAccess, Module::App, IStructAccess, ITreeDataAccess> {
 public:
  static constexpr ComponentDescription kDescription{
      kClsTreeDataAccess, 0, u"Tree data access", u"QV tree data access", ComponentDefaults::kMakerCopyright, u""};

  ~TreeDataAccess();
  bool SupportsInterface(ClassId iid) const {
    return iid == kIidStructAccess || iid == kIidTreeDataAccess || iid == kIidComponentInfo;
  }

  // IStructAccess's two operations; ITreeDataAccess's one shares the first name.
  ErrorCode Reserved1() override { return err::kOk; }
  // The destructor runs this unless the object was made only to be described, so code placed here
  // works on an object that is about to go.
  ErrorCode Reserved2() override { return err::kOk; }
};

void CreateCStructs(IComponentInfo** out);
void CreateTreeDataAccess(IComponentInfo** out);

}  // namespace qv
