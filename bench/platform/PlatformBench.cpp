#include <benchmark/benchmark.h>

#include "platform/com/Variant.h"
#include "platform/logging/Log.h"
#include "platform/text/WString.h"

namespace {

CLogSite g_site(L"MVDB_RIZAVAZO", "MVDB/RIZavazo/Lister");

// An RZ_LOG line with logging off: one relaxed load, no formatting.
void BM_LogCallOff(benchmark::State& state) {
  CMVLogManager::SetEnabled(false);
  const std::wstring table = L"PATIENT";
  for (auto _ : state) {
    RZ_LOG(g_site, 0x20, L"CRIZavazo::Seek(%s, %d)\n", table, 42);
  }
}
BENCHMARK(BM_LogCallOff);

// Logging on, but the level is not in the component's mask.
void BM_LogCallMaskedOut(benchmark::State& state) {
  CMVLogManager::SetEnabled(true);
  CMVLogManager::SetMask(L"MVDB_RIZAVAZO", 0x1);
  const std::wstring table = L"PATIENT";
  for (auto _ : state) {
    RZ_LOG(g_site, 0x20, L"CRIZavazo::Seek(%s, %d)\n", table, 42);
  }
  CMVLogManager::SetEnabled(false);
}
BENCHMARK(BM_LogCallMaskedOut);

// A typical SQL fragment as the query builders produce it.
void BM_FormatSqlLike(benchmark::State& state) {
  const std::wstring fields = L"PATIENT.PATIENT_NAME, PATIENT.PATIENT_ID, STUDY.STUDY_DATE";
  const std::wstring joins = L"PATIENT INNER JOIN STUDY ON PATIENT.PATIENT_KEY = STUDY.PATIENT_KEY";
  for (auto _ : state) {
    std::wstring sql = rz::Format(L"SELECT TOP %d %s FROM %s WHERE %s >= %.20g ORDER BY %s", 500, fields,
                                  joins, L"STUDY.STUDY_DATE", 44380.5, L"PATIENT.PATIENT_NAME");
    benchmark::DoNotOptimize(sql);
  }
}
BENCHMARK(BM_FormatSqlLike);

// Variant to text for the common column types.
void BM_VariantToString(benchmark::State& state) {
  const _variant_t values[] = {_variant_t(123456), _variant_t(2.5), _variant_t(L"Smith^John"),
                               _variant_t::Date(44380.5870023148), _variant_t(1234567890123LL)};
  for (auto _ : state) {
    for (const _variant_t& v : values) {
      std::wstring s = v.ToString();
      benchmark::DoNotOptimize(s);
    }
  }
  state.SetItemsProcessed(state.iterations() * 5);
}
BENCHMARK(BM_VariantToString);

}  // namespace

BENCHMARK_MAIN();
