-- Master-data catalogs, customers, suppliers and equivalences.
-- Every statement here can run again without changing anything (docs/schema.md).

-- == catalogs ==
