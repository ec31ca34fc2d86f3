-- Database routines the modules call.
-- Every statement here can run again without changing anything (docs/schema.md).

-- == routines ==
