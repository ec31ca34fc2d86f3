-- Schemas of the system; each area's file creates its own tables.
create schema if not exists inventarios;
create schema if not exists catalogossat;
create schema if not exists seguridad;
create schema if not exists aplicaciones;
create schema if not exists orvantis;
create schema if not exists logs;
create schema if not exists adjuntos;
