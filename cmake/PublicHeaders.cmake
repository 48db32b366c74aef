# The public headers of librizavazo, by name: what a host includes, installed
# under include/rizavazo with the paths the sources use
# ("RIZavazo/listing/RIZavazo.h"). What these headers mark RZ_API is what the
# library exports (ExportMap.cmake); every other header and symbol is
# internal. A public header includes only public headers
# (scripts/check-install.sh compiles them all as a host would).
set(RZ_PUBLIC_HEADERS
  # Columns, column sets, structure and joins.
  RIZavazo/schema/DBColumn.h
  RIZavazo/schema/DBColumnSet.h
  RIZavazo/schema/DBJoinStructure.h
  RIZavazo/schema/DBStruct.h
  RIZavazo/schema/SQLText.h
  # Constraints and their display texts.
  RIZavazo/constraints/ColumnConstraints.h
  RIZavazo/constraints/DBConstraint.h
  RIZavazo/constraints/DBFilterTranslator.h
  RIZavazo/constraints/DateConstraint.h
  RIZavazo/constraints/NameSearch.h
  RIZavazo/constraints/RIZavazoTranslationHelper.h
  RIZavazo/constraints/SQLValue.h
  RIZavazo/constraints/VectorSet.h
  # The lister, logical columns, sort order, query builders, the pinyin
  # sorting factory and the specialised lists.
  RIZavazo/listing/DBExtendedLister.h
  RIZavazo/listing/DBOrderSet.h
  RIZavazo/listing/DBZelvarLister.h
  RIZavazo/listing/LanguagesSortingFactory.h
  RIZavazo/listing/LogicColumn.h
  RIZavazo/listing/LogicColumnFactory.h
  RIZavazo/listing/LogicColumnSet.h
  RIZavazo/listing/OstrunQueryBuilder.h
  RIZavazo/listing/QueryBuilder.h
  RIZavazo/listing/RIZavazo.h
  RIZavazo/listing/SortingMethod.h
  RIZavazo/listing/Variant2Data.h
  # Data access: SQL helper, entity layer, business entity, upgrade, pick lists.
  RIZavazo/data/BusinessEntity.h
  RIZavazo/data/DBSearchFieldsMgr.h
  RIZavazo/data/DBUpgrade.h
  RIZavazo/data/EntityDALC.h
  RIZavazo/data/ErrorText.h
  RIZavazo/data/SQLHelper.h
  # The data-access seam: its ADO-like objects and the provider interface.
  RIZavazo/data/ado/Ado.h
  RIZavazo/data/ado/Provider.h
  # Of the SQLite provider, the registration of its functions on a host's own
  # sqlite3 handle (a host that creates or bulk-loads a database).
  providers/sqlite/SqliteFunctions.h
  # Connection opening under integrated security, and the credential store.
  credentials/CredentialStore.h
  credentials/IntegratedSecurity.h
  # The registry key object.
  utilities/RegSetup.h
  # Platform types of the headers above: COM values, GUIDs, variants, dates,
  # key trees, logging, resources (the language), impersonation, the
  # settings store behind the registry key object, and formatting.
  platform/Export.h
  platform/com/ComError.h
  platform/com/Guid.h
  platform/com/Variant.h
  platform/dates/OleDateTime.h
  platform/keytree/KeyTree.h
  platform/logging/Log.h
  platform/resources/Resources.h
  platform/security/IntegratedSecurityImpersonator.h
  platform/settings/SettingsStore.h
  platform/text/Format.h)
