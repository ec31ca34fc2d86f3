-- ERP interface.
-- Every statement here can run again without changing anything (docs/schema.md).

-- == tables ==
-- The action log keeps the ERP's whole answers.
alter table bitacora alter column observaciones type text;
