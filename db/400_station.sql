-- Station operations: settlements, cuts, closings, deposits, inventories, validity periods.
-- Every statement here can run again without changing anything (docs/schema.md).

-- == tables other areas rely on ==
