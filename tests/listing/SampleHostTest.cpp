// The sample host's names and identifiers, on which saved sort orders and
// command lines rely.
#include <gtest/gtest.h>

#include "apps/samplehost/SampleHost.h"

namespace {

TEST(SampleHostTest, NamesAndFixedIdentifiersResolve) {
  samplehost::SampleListingFactory factory;
  // Identifiers are fixed: a saved sort order names its columns by them.
  EXPECT_EQ(factory.LogicColumnId(L"LastName")->ToString(), L"{5A4D2000-0000-4000-8000-00000000002C}");
  EXPECT_EQ(factory.FindDBColumn(L"Diagnosis")->GetID().ToString(),
            L"{5A4D1000-0000-4000-8000-000000000050}");

  EXPECT_EQ(factory.FindLogicColumn(L"creationtime"), factory.FindLogicColumn(L"CreationTime"));
  EXPECT_EQ(factory.LogicColumnName(*factory.LogicColumnId(L"URGENT")), L"Urgent");
  EXPECT_EQ(factory.FindLogicColumn(L"StudyFlags"), nullptr);  // shown bit by bit only
  EXPECT_EQ(factory.FindDBColumn(L"nothing"), nullptr);
  EXPECT_FALSE(factory.LogicColumnId(L"nothing").has_value());
  EXPECT_EQ(static_cast<int>(factory.LogicColumnNames().size()), factory.GetColumnCount());

  // Custom fields under their own CFT aliases, pivoted by _tblCF.
  const CDBColumn* medication = factory.FindDBColumn(L"Medication");
  EXPECT_EQ(medication->GetAliasTableName(), L"CFTMedication");
  EXPECT_EQ(medication->GetRealTableName(), L"tblCustomFieldValues");
  EXPECT_EQ(medication->GetCustomName(), L"Medication");
  EXPECT_EQ(factory.GetUserAndBackgroundConstraints()->GetConstraintCount(), 2);
  EXPECT_EQ(factory.GetDBStruct()->GetJoinStructure().GetJoins().size(), 2u);
}

}  // namespace
