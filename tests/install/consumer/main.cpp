// A host program built against an installed library: opens an embedded
// database through the data-access seam and reads one value.
#include <cstdio>
#include <string>

#include "RIZavazo/data/ado/Ado.h"
#include "platform/com/Guid.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  auto connection = ado::Connection::Create();
  connection->Open(L"Provider=SQLite;Mode=ReadWriteCreate;Data Source=" +
                   std::wstring(argv[1], argv[1] + std::char_traits<char>::length(argv[1])));
  auto rs = connection->Execute(L"SELECT 1 + 1");
  const bool ok =
      rs->GetField(0).GetValue().ToInt32() == 2 && NMarvoCom::CGuid::Create().ToString().size() == 38;
  std::puts(ok ? "install check: ok" : "install check: wrong result");
  return ok ? 0 : 1;
}
