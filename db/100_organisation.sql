-- Organisation: parameters, workflow, action log, companies, branches, groups, mail, attachments, settings.
-- Every statement here can run again without changing anything (docs/schema.md).

-- == parametros (TdmSParametros) ==

-- == so_parametros (TdmSParametrosSO) ==

-- == workflow (TdmProcesos) ==

-- == bitacora and logs.log_server ==

-- == inventory flows (TdmConfiguracionFlujos) ==

-- == sucursales (TdmSucursales, TdmCapacidadesSucursales) ==

-- == company groups (TtdGrupoEmpresas) ==

-- == empresas (TdmEmpresas) ==

-- == invoicing settings, pacs, series ==

-- == company copy, replication, initial population ==

-- == mail and attachments (TdmSendMail, TdmAdjuntos) ==

-- == key formats, styles, notifications, alerts ==
