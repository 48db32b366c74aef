// The filter in words as both programs show it.
//
// The library writes the sentence from its string resources, and its text
// stays so; a program presents it to people:
//  - the columns go by the names the sample host gives them in the
//    sentence's language (SampleListingFactory::DisplayName): the leaf
//    constraints the host makes are Shown<...>, whose field name in a
//    sentence is that display name while FilterSentence runs on the thread;
//  - TidySentence drops what reads as noise: the blank runs around the
//    phrase of a value list (" is one of ") and the ';' that ends the list.
#pragma once

#include <string>
#include <utility>

#include "RIZavazo/constraints/ColumnConstraints.h"
#include "RIZavazo/listing/RIZavazo.h"
#include "apps/samplehost/SampleHost.h"
#include "platform/resources/Resources.h"

namespace rzhost {

// `text`, a filter sentence of the library in `language` (0: the resource
// language), with every value list's phrase between single blanks and
// without the ';' after the list's last value. Nothing else changes:
// values, patterns and the library's other words stay as they are.
std::wstring TidySentence(const std::wstring& text, rz::LANGID language);

// The user constraints of `lister` in words, in the lister's language, with
// the sample host's column names, tidied; empty without filters.
std::wstring FilterSentence(const CRIZavazo& lister);

// The display name of `column` for the sentence FilterSentence is making on
// this thread; empty outside one, or when the factory leaves the column's
// name to the library's translation table.
std::wstring ShownColumnName(const samplehost::SampleListingFactory& factory, const CDBColumn* column);

// A leaf constraint of the sample host (CValueConstraint, CRangeConstraint,
// CLikeConstraint, CDateConstraint): in a FilterSentence its column goes by
// its display name; anywhere else it is the library's constraint. Borrows
// the factory, which must outlive it.
template <class Constraint>
class Shown : public Constraint {
 public:
  template <class... Args>
  explicit Shown(const samplehost::SampleListingFactory& factory, Args&&... args)
      : Constraint(std::forward<Args>(args)...), m_factory(&factory) {}

  std::wstring GetConstrainedFieldDisplayName() override {
    std::wstring name = ShownColumnName(*m_factory, this->Column(0));
    return name.empty() ? Constraint::GetConstrainedFieldDisplayName() : name;
  }

 private:
  const samplehost::SampleListingFactory* m_factory;
};

}  // namespace rzhost
