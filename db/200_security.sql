-- Security: users, profiles, permissions, menus and data profiles.
-- Every statement here can run again without changing anything (docs/schema.md).

-- == usuarios (TdmUsuarios) ==

-- == profiles and permissions ==

-- == menus and actions (TdmSeguridad) ==

-- == data profiles (TdmPerfilDatos) ==

-- == legacy permissions ==
