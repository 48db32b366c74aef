// The constraint tree: composites, enabling and the cached WHERE text.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "RIZavazo/constraints/ColumnConstraints.h"
#include "RIZavazo/constraints/DBConstraint.h"
#include "tests/constraints/ConstraintTestUtil.h"

using rz_test::G;

namespace {

// A leaf with a settable text that counts its renders.
class FakeConstraint : public ADBConstraintBase {
 public:
  // The id goes through G, so leaves share one id space with composites and with GetConstraint
  // lookups; the enabled flag is applied after construction so that a test can build a disabled
  // leaf in one line.
  FakeConstraint(uint32_t id, std::wstring text, bool enabled = true)
      : ADBConstraintBase(G(id)), m_text(std::move(text)) {
    SetEnabled(enabled);
  }
  void SetText(std::wstring text) {
    m_text = std::move(text);
    // Marking dirty is what makes the parents render again on their next FormatWHERECondition;
    // without it the cached text would stay "B" in the caching test.
    setDirty(true);
  }
  // Counts calls to InternalFormatWHERECondition, that is cache misses, not calls to
  // FormatWHERECondition.
  int renders = 0;
  // Exposes the protected GetMacroProcessor so the tests can see which processor reached a leaf.
  IMacroProcessor* Macros() const { return GetMacroProcessor(); }

 protected:
  // Returns the stored text unchanged; the parent composite adds the parentheses and drops the
  // text when it is empty.
  std::wstring InternalFormatWHERECondition() override {
    ++renders;
    return m_text;
  }

 private:
  std::wstring m_text;
};

// A composite that counts its renders.
class CountingComposite : public CDBCompositeConstraint {
 public:
  explicit CountingComposite(uint32_t id) : CDBCompositeConstraint(G(id)) {}
  int renders = 0;

 protected:
  std::wstring InternalFormatWHERECondition() override {
    ++renders;
    // Counts first, then delegates, so the joined text is the real composite's own.
    return CDBCompositeConstraint::InternalFormatWHERECondition();
  }
};

class UpperCaseMacros : public IMacroProcessor {
 public:
  // The macro tests compare only the pointer that is handed down, never the processed text.
  std::wstring Process(std::wstring text) override { return rz::ToUpper(text); }
};

TEST(CompositeConstraint, JoinsEnabledNonEmptyChildren) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::wstring, bool>> children;  // text, enabled
    int op;
    std::wstring expected;
  };
  // A child is wrapped in parentheses and joined only when it is enabled and its text is
  // non-empty; with no such child the result is empty.
  const std::vector<Case> cases = {
      {"and", {{L"A", true}, {L"B", true}}, 0, L"(A) and (B)"},
      {"or", {{L"A", true}, {L"B", true}}, 1, L"(A) or (B)"},
      {"any non-zero operator is or", {{L"A", true}, {L"B", true}}, 5, L"(A) or (B)"},
      {"disabled child left out", {{L"A", false}, {L"B", true}, {L"C", true}}, 0, L"(B) and (C)"},
      {"empty text left out", {{L"", true}, {L"B", true}}, 0, L"(B)"},
      {"all disabled", {{L"A", false}}, 0, L""},
      {"none", {}, 0, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<FakeConstraint>> leaves;
    CDBCompositeConstraint composite(G(100));
    // The operator comes from a plain int, so case 5 shows that any value other than 0 joins with
    // "or".
    composite.SetCompositionOperator(static_cast<CDBCompositeConstraint::CompositionOperator>(c.op));
    uint32_t id = 1;
    for (const auto& [text, enabled] : c.children) {
      // The vector owns the leaves and the composite holds raw pointers, so the leaves must
      // outlive the FormatWHERECondition call below.
      leaves.push_back(std::make_unique<FakeConstraint>(id++, text, enabled));
      composite.AddConstraint(leaves.back().get());
    }
    EXPECT_EQ(composite.FormatWHERECondition(), c.expected);
  }
}

TEST(CompositeConstraint, NestedCompositeIsWrappedByItsParent) {
  FakeConstraint a(1, L"A"), b(2, L"B"), c(3, L"C");
  CDBCompositeConstraint inner(G(10)), outer(G(11));
  inner.SetCompositionOperator(CDBCompositeConstraint::Or);
  inner.AddConstraint(&a);
  inner.AddConstraint(&b);
  outer.AddConstraint(&inner);
  outer.AddConstraint(&c);
  // Each child gets one pair of parentheses from its parent, so the inner "(A) or (B)" turns into
  // "((A) or (B))".
  EXPECT_EQ(outer.FormatWHERECondition(), L"((A) or (B)) and (C)");
}

TEST(CompositeConstraint, EnabledFollowsChildCount) {
  rz_test::Columns cols;
  CDBCompositeConstraint composite(G(10));
  EXPECT_TRUE(composite.GetEnabled());  // new and empty, yet enabled
  EXPECT_EQ(composite.FormatWHERECondition(), L"");

  // A fresh column constraint is disabled and contributes nothing.
  CValueConstraint value(G(1), &cols.studyGroup, true, false);
  value.AddValue(_variant_t(1));
  EXPECT_FALSE(value.GetEnabled());
  composite.AddConstraint(&value);
  EXPECT_EQ(composite.FormatWHERECondition(), L"");
  value.SetEnabled(true);
  // The composite adds one pair of parentheses; the other two pairs and the leading space come
  // from the value constraint's own text.
  EXPECT_EQ(composite.FormatWHERECondition(), L"((( tblStudy.StudyGroup IN (1))))");

  composite.Clear();
  // After Clear the composite is disabled, unlike a freshly built one; adding a child enables it
  // and removing the last one disables it again.
  EXPECT_FALSE(composite.GetEnabled());
  EXPECT_EQ(composite.GetConstraintCount(), 0);
  composite.AddConstraint(&value);
  EXPECT_TRUE(composite.GetEnabled());
  composite.RemoveConstraint(G(1));
  EXPECT_FALSE(composite.GetEnabled());
}

TEST(CompositeConstraint, DuplicateAddAndMissingRemove) {
  // twin has the same id as a, so the second AddConstraint is ignored and a keeps the slot.
  FakeConstraint a(1, L"A"), twin(1, L"twin"), b(2, L"B");
  CountingComposite composite(10);
  composite.AddConstraint(&a);
  composite.AddConstraint(&twin);
  EXPECT_EQ(composite.GetConstraintCount(), 1);
  EXPECT_EQ(composite.GetConstraint(G(1)), &a);
  EXPECT_EQ(composite.FormatWHERECondition(), L"(A)");

  // Removing what is not there changes nothing but still marks dirty.
  composite.RemoveConstraint(G(42));
  EXPECT_TRUE(composite.IsDirty());
  EXPECT_EQ(composite.FormatWHERECondition(), L"(A)");
  // Two renders: one before the remove, and one after it, because the dirty flag forced a render
  // even though the text is unchanged.
  EXPECT_EQ(composite.renders, 2);
  EXPECT_EQ(composite.GetConstraint(G(42)), nullptr);

  // AddConstraintSet goes through the composite's own AddConstraint.
  CDBConstraintSet set;
  set.AddConstraint(&b);
  set.AddConstraint(&a);
  // The set yields b, then a; a is already present and skipped, so b lands at position 1.
  composite.AddConstraintSet(set);
  ASSERT_EQ(composite.GetConstraintCount(), 2);
  // An integer argument looks up by position, while a G(...) argument looks up by id.
  EXPECT_EQ(composite.GetConstraint(1), &b);
  EXPECT_EQ(composite.FormatWHERECondition(), L"(A) and (B)");
}

TEST(CompositeConstraint, CachedTextIsRenderedOnlyAfterAChange) {
  FakeConstraint a(1, L"A"), b(2, L"B");
  CountingComposite inner(10), outer(11);
  inner.AddConstraint(&a);
  inner.AddConstraint(&b);
  outer.AddConstraint(&inner);

  EXPECT_EQ(outer.FormatWHERECondition(), L"((A) and (B))");
  EXPECT_EQ(outer.FormatWHERECondition(), L"((A) and (B))");
  // The second call is served from the cache, so every counter stays at one.
  EXPECT_EQ(outer.renders, 1);
  EXPECT_EQ(inner.renders, 1);
  EXPECT_EQ(a.renders, 1);
  EXPECT_FALSE(outer.IsDirty());

  // A change two levels down renders the path to it again, and only that.
  b.SetText(L"B2");
  EXPECT_TRUE(outer.IsDirty());
  EXPECT_EQ(outer.FormatWHERECondition(), L"((A) and (B2))");
  EXPECT_EQ(outer.renders, 2);
  EXPECT_EQ(inner.renders, 2);
  // Only the dirty path is rendered again; a's cached text is reused.
  EXPECT_EQ(a.renders, 1);
  EXPECT_EQ(b.renders, 2);

  // Disabling a child marks the parent dirty and leaves the child out;
  // enabling it again brings it back.
  a.SetEnabled(false);
  EXPECT_TRUE(outer.IsDirty());
  EXPECT_EQ(outer.FormatWHERECondition(), L"((B2))");
  a.SetEnabled(true);
  EXPECT_EQ(outer.FormatWHERECondition(), L"((A) and (B2))");

  // Enabling what is enabled is no change.
  const int before = outer.renders;
  a.SetEnabled(true);
  EXPECT_EQ(outer.FormatWHERECondition(), L"((A) and (B2))");
  EXPECT_EQ(outer.renders, before);

  // The operator always marks dirty, even unchanged.
  outer.SetCompositionOperator(CDBCompositeConstraint::And);
  EXPECT_TRUE(outer.IsDirty());
  outer.FormatWHERECondition();
  EXPECT_EQ(outer.renders, before + 1);
}

TEST(CompositeConstraint, ColumnsAreTheUnionOfAllChildren) {
  rz_test::Columns cols;
  CValueConstraint group(G(1), &cols.studyGroup, true, false);
  CLikeConstraint name(G(2), &cols.lastName);
  CLikeConstraint groupAgain(G(3), &cols.studyGroup);
  CDBCompositeConstraint inner(G(10)), outer(G(11));
  inner.AddConstraint(&name);
  inner.AddConstraint(&groupAgain);
  outer.AddConstraint(&group);  // disabled: its columns count all the same
  outer.AddConstraint(&inner);
  // Columns of disabled children and of nested composites all count, each column only once and in
  // first-seen order: studyGroup comes through group and again through groupAgain.
  const CDBColumnSet& columns = outer.GetColumns();
  ASSERT_EQ(columns.GetColumnCount(), 2);
  EXPECT_EQ(columns.GetColumn(0), &cols.studyGroup);
  EXPECT_EQ(columns.GetColumn(1), &cols.lastName);
  outer.RemoveConstraint(G(10));
  // Removing inner drops lastName; studyGroup stays through the disabled group.
  EXPECT_EQ(outer.GetColumns().GetColumnCount(), 1);
}

TEST(CompositeConstraint, MacroProcessorReachesTheChildrenPresentNow) {
  UpperCaseMacros macros;
  FakeConstraint a(1, L"A"), late(2, L"B");
  CDBCompositeConstraint inner(G(10)), outer(G(11));
  inner.AddConstraint(&a);
  outer.AddConstraint(&inner);
  // The processor is pushed down, through nested composites, only to the children present at this
  // call.
  outer.SetMacroProcessor(&macros);
  EXPECT_EQ(a.Macros(), &macros);
  inner.AddConstraint(&late);
  // A child added afterwards keeps no processor until one is set again.
  EXPECT_EQ(late.Macros(), nullptr);

  CDBConstraintSet set;
  set.AddConstraint(&late);
  // A CDBConstraintSet also hands its processor to each of its members.
  set.SetMacroProcessor(&macros);
  EXPECT_EQ(late.Macros(), &macros);
}

TEST(CompositeConstraint, CopiesShareTheChildren) {
  FakeConstraint a(1, L"A");
  CDBCompositeConstraint original(G(10));
  original.SetCompositionOperator(CDBCompositeConstraint::Or);
  original.AddConstraint(&a);
  // The copy holds the same child pointers, the operator and the id.
  const CDBCompositeConstraint copy(original);
  EXPECT_EQ(copy.GetConstraint(0), &a);
  EXPECT_EQ(copy.GetCompositionOperator(), CDBCompositeConstraint::Or);
  EXPECT_EQ(copy.GetID(), G(10));
}

}  // namespace
