/*
 * Implements the shared behaviour of the constraint tree. The base class caches the WHERE text
 * behind a dirty flag and persists the enabled flag; the set keeps an ordered list of borrowed
 * children, unique by identifier; the composite combines both. A composite renders by asking each
 * enabled child for its own cached fragment and joining the results. It counts as dirty while any
 * child is, so a change deep in the tree reaches the root's next FormatWHERECondition. Loading and
 * saving recurse the same way, each child under a subkey named by its identifier.
 */
#include "RIZavazo/constraints/DBConstraint.h"

#include <algorithm>

#include "RIZavazo/constraints/RIZavazoTranslationHelper.h"
#include "platform/com/ComError.h"
#include "platform/resources/Resources.h"
#include "platform/text/WString.h"
#include "utilities/RegSetup.h"

// ---------------------------------------------------------------------------
// ADBConstraintBase

ADBConstraintBase::ADBConstraintBase(NMarvoCom::CGuid id) : m_id(id) {}

ADBConstraintBase::~ADBConstraintBase() = default;

// Returns before setDirty when the flag does not change, so repeated calls keep the cache valid.
void ADBConstraintBase::SetEnabled(bool enabled) {
  if (enabled == m_enabled) return;
  m_enabled = enabled;
  setDirty(true);
}

// Renders even when the constraint is disabled. Skipping disabled constraints is left to the
// composite, which checks GetEnabled first.
std::wstring ADBConstraintBase::FormatWHERECondition() {
  if (IsDirty()) {
    // Render first: a failure leaves the cache and the dirty flag as they were.
    std::wstring text = InternalFormatWHERECondition();
    m_cachedWhere = std::move(text);
    setDirty(false);
  }
  return m_cachedWhere;
}

// Used by classes that do not override it. The cache starts empty, so such a constraint yields "".
std::wstring ADBConstraintBase::InternalFormatWHERECondition() { return m_cachedWhere; }

// A missing Enabled value loads as false. The constraint is always marked dirty, since its
// subclass state is about to change as well.
void ADBConstraintBase::Load(std::wstring path) {
  RegSetup key(HKEY_LOCAL_MACHINE, path);
  m_enabled = key.ReadFlag(L"Enabled", false);
  setDirty(true);
}

void ADBConstraintBase::Save(std::wstring path) const {
  RegSetup key(HKEY_LOCAL_MACHINE, path);
  key.WriteFlag(L"Enabled", m_enabled);
}

// Puts the first column's translated field name into resource string 138.
std::wstring ADBConstraintBase::ToString(rz::LANGID language) {
  if (m_columns.GetColumnCount() == 0) return L"";
  return rz::Format(rz::ResourceText(138, language).c_str(),
                    CRIZavazoTranslationHelper::getRIZavazoTranslationHelper()->Translate(
                        m_columns.GetColumn(0)->GetFieldName().c_str(), language));
}

// ---------------------------------------------------------------------------
// CDBConstraintSet

CDBConstraintSet::~CDBConstraintSet() = default;

void CDBConstraintSet::Clear() { m_constraints.clear(); }

// The duplicate check is a linear search by identifier, so adding the same identifier twice keeps
// the first object.
void CDBConstraintSet::AddConstraint(IDBConstraint* constraint) {
  if (!constraint) return;
  const NMarvoCom::CGuid id = constraint->GetID();
  if (GetConstraint(id)) return;
  m_constraints.push_back(Entry{id, constraint});
}

void CDBConstraintSet::RemoveConstraint(const NMarvoCom::CGuid& id) {
  auto it =
      std::find_if(m_constraints.begin(), m_constraints.end(), [&](const Entry& e) { return e.id == id; });
  if (it != m_constraints.end()) m_constraints.erase(it);
}

// Only children already in the set are loaded; subkeys without a matching child are ignored.
void CDBConstraintSet::LoadSet(std::wstring path) {
  for (const Entry& e : m_constraints) e.constraint->Load(RegSetup::JoinPath(path, e.id.ToString()));
}

void CDBConstraintSet::SaveSet(std::wstring path) const {
  // Children saved earlier but no longer in the set disappear.
  RegSetup(HKEY_LOCAL_MACHINE, path).DeleteSubkeys();
  // Each child is saved under the path plus its identifier's string form, the same name LoadSet
  // reads.
  for (const Entry& e : m_constraints) e.constraint->Save(RegSetup::JoinPath(path, e.id.ToString()));
}

void CDBConstraintSet::SetMacroProcessor(IMacroProcessor* processor) {
  for (const Entry& e : m_constraints) e.constraint->SetMacroProcessor(processor);
}

IDBConstraint* CDBConstraintSet::GetConstraint(const NMarvoCom::CGuid& id) const {
  for (const Entry& e : m_constraints) {
    if (e.id == id) return e.constraint;
  }
  return nullptr;
}

void CDBConstraintSet::AddConstraintSet(const CDBConstraintSet& other) {
  // Adding a set to itself would only find identifiers already present, so it returns at once.
  if (&other == this) return;
  for (const Entry& e : other.m_constraints) AddConstraint(e.constraint);
}

// ---------------------------------------------------------------------------
// CDBCompositeConstraint

CDBCompositeConstraint::CDBCompositeConstraint(NMarvoCom::CGuid id) : ADBConstraintBase(id) {
  // The base starts disabled, so this makes every new composite enabled, even while it is empty.
  SetEnabled(true);
}

CDBCompositeConstraint::~CDBCompositeConstraint() = default;

// Rebuilt into the same member on every call, so a reference kept from an earlier call sees the
// newest union.
const CDBColumnSet& CDBCompositeConstraint::GetColumns() {
  m_columns.Clear();
  for (const Entry& e : m_constraints) m_columns.AddColumnSet(e.constraint->GetColumns());
  return m_columns;
}

void CDBCompositeConstraint::SetEnabled(bool enabled) { ADBConstraintBase::SetEnabled(enabled); }

// Recurses through nested composites, since a child's IsDirty may check its own children in turn.
bool CDBCompositeConstraint::IsDirty() const {
  if (m_dirty) return true;
  return std::any_of(m_constraints.begin(), m_constraints.end(),
                     [](const Entry& e) { return e.constraint->IsDirty(); });
}

// LoadSet runs before the enabled flag is reset, and the child count then overrides the Enabled
// value read by the base Load.
void CDBCompositeConstraint::Load(std::wstring path) {
  ADBConstraintBase::Load(path);
  LoadSet(path);
  // Enabled follows the child count, whatever was stored.
  SetEnabled(GetConstraintCount() > 0);
  m_operator = static_cast<CompositionOperator>(
      RegSetup(HKEY_LOCAL_MACHINE, path).ReadNumber(L"CompositionOperator", And));
}

void CDBCompositeConstraint::Save(std::wstring path) const {
  ADBConstraintBase::Save(path);
  SaveSet(path);
  RegSetup(HKEY_LOCAL_MACHINE, path).WriteNumber(L"CompositionOperator", static_cast<DWORD>(m_operator));
}

// Example with And and two enabled children whose texts are "A" and "B", string 144, "C": the
// second holds the Or joiner, so the result is A, string 139, then "(B", string 144, "C)". A
// single text is never bracketed.
std::wstring CDBCompositeConstraint::ToString(rz::LANGID language) {
  // Every part in the same language, whatever the default does meanwhile.
  language = rz::ResolveLanguage(language);
  const std::wstring separator = rz::ResourceText(m_operator == And ? 139 : 144, language);
  const std::wstring other = rz::ResourceText(m_operator == And ? 144 : 139, language);
  std::vector<std::wstring> texts;
  for (const Entry& e : m_constraints) {
    if (!e.constraint->GetEnabled()) continue;
    std::wstring text = e.constraint->ToString(language);
    if (!text.empty()) texts.push_back(std::move(text));
  }
  std::wstring result;
  for (std::wstring& text : texts) {
    // A part joined with the other operator (a nested composite, several
    // ranges, two date boundaries) is bracketed, so that the two operators
    // do not mix in the reading.
    if (texts.size() > 1 && text.find(other) != std::wstring::npos) text = L"(" + text + L")";
    if (!result.empty()) result += separator;
    result += text;
  }
  return result;
}

void CDBCompositeConstraint::SetMacroProcessor(IMacroProcessor* processor) {
  m_macroProcessor = processor;
  m_compositeMacroProcessor = processor;
  CDBConstraintSet::SetMacroProcessor(processor);
}

void CDBCompositeConstraint::Clear() {
  CDBConstraintSet::Clear();
  SetEnabled(false);
  setDirty(true);
}

// Marks dirty even when the constraint was null or a duplicate and nothing was added.
void CDBCompositeConstraint::AddConstraint(IDBConstraint* constraint) {
  CDBConstraintSet::AddConstraint(constraint);
  SetEnabled(GetConstraintCount() >= 1);
  setDirty(true);
}

void CDBCompositeConstraint::RemoveConstraint(const NMarvoCom::CGuid& id) {
  CDBConstraintSet::RemoveConstraint(id);
  SetEnabled(GetConstraintCount() >= 1);
  setDirty(true);
}

void CDBCompositeConstraint::SetCompositionOperator(CompositionOperator op) {
  m_operator = op;
  setDirty(true);
}

// Each enabled child's non-empty fragment is wrapped in parentheses and joined by lowercase " and
// " or " or ". For example, children "x=1" and "y=2" under Or give "(x=1) or (y=2)". With no such
// child the result is "", as for an empty composite.
std::wstring CDBCompositeConstraint::InternalFormatWHERECondition() {
  std::wstring result;
  bool first = true;
  for (const Entry& e : m_constraints) {
    if (!e.constraint->GetEnabled()) continue;
    const std::wstring text = e.constraint->FormatWHERECondition();
    if (text.empty()) continue;
    if (!first) result += m_operator == And ? L" and " : L" or ";
    first = false;
    result += L"(";
    result += text;
    result += L")";
  }
  return result;
}
