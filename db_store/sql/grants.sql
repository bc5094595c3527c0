-- What each role may do, set anew by every init. A clerk reads what the screens, history and
-- verify read, and changes the accounts only through the store's functions; an auditor reads and
-- seals; no one but the owner writes a table.
REVOKE ALL ON SCHEMA quendavor FROM PUBLIC;
GRANT USAGE ON SCHEMA quendavor TO quendavor_clerk, quendavor_auditor;
REVOKE ALL ON ALL TABLES IN SCHEMA quendavor FROM PUBLIC, quendavor_clerk, quendavor_auditor;
REVOKE ALL ON ALL SEQUENCES IN SCHEMA quendavor FROM PUBLIC, quendavor_clerk, quendavor_auditor;
GRANT SELECT ON ALL TABLES IN SCHEMA quendavor TO quendavor_clerk, quendavor_auditor;
REVOKE ALL ON ALL FUNCTIONS IN SCHEMA quendavor FROM PUBLIC, quendavor_clerk, quendavor_auditor;
ALTER DEFAULT PRIVILEGES FOR ROLE quendavor_owner IN SCHEMA quendavor
  REVOKE EXECUTE ON FUNCTIONS FROM PUBLIC;
GRANT EXECUTE ON FUNCTION quendavor.fold_case(bytea), quendavor.line_ends(bytea),
  quendavor.record_lines(bytea, bytea), quendavor.seal(), quendavor.standby_state()
  TO quendavor_clerk, quendavor_auditor;
GRANT EXECUTE ON FUNCTION
  quendavor.change_rows(int4, bytea[], bytea[], text, text[], bytea, boolean),
  quendavor.open_account(bytea, bytea, boolean),
  quendavor.remove_account(int4, bytea, boolean, bytea[]),
  quendavor.undo_change(int8, int8, bytea, boolean, bytea[]),
  quendavor.lock_account(int4)
  TO quendavor_clerk;
