-- Journal-entry configuration and sources.
-- Every statement here can run again without changing anything (docs/schema.md).

-- == tables other areas rely on ==
