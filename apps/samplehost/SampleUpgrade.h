// Schema versions of the sample host and the steps that bring an older
// sample database up to date.
//
// The version lives in tblVersion.SchemaVersion. A database made by
// CreateSampleSchema or GenerateSampleDatabase is at the base version 1.0;
// the steps are
//   1.0 -> 1.1  tblStudy.Priority, a whole number that defaults to 0;
//   1.1 -> 1.2  the index ixStudyPatientCreation on tblStudy(PatientGUID,
//               CreationTime), which the first/last-study-per-patient
//               filters of listings need;
//   1.2 -> 1.3  tblCustomFieldKind: the kind of value of each custom field
//               (1 text, 2 whole number, 3 date) and whether it holds several
//               values, filled for the three custom fields.
// Each step is one SQL Server statement (or a re-runnable pair), which the
// SQLite provider runs through its dialect bridge; each runs in the
// transaction the upgrade opens for it, with its version write.
#pragma once

#include <memory>
#include <vector>

#include "RIZavazo/data/DBUpgrade.h"

namespace samplehost {

inline constexpr int kSampleBaseVersion = 10;     // 1.0
inline constexpr int kSampleCurrentVersion = 13;  // 1.3
inline constexpr const wchar_t* kVersionTable = L"tblVersion";
inline constexpr const wchar_t* kVersionField = L"SchemaVersion";

// An upgrade over tblVersion.SchemaVersion with the sample host's steps.
std::unique_ptr<CDBUpgrade> MakeSampleUpgrade();

// The versions a sample database can be at: the base version and the one
// each step reaches, in order (1.0, 1.1, 1.2, 1.3). An upgrade to any other
// has no step that ends there.
std::vector<int> SampleVersions();

// Creates tblVersion, at the base version, when the database lacks it.
// Throws _com_error when the database cannot be read or written.
void EnsureVersionTable(const ado::ConnectionPtr& connection);

}  // namespace samplehost
