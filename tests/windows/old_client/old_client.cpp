// A client library as old as InterBase's: the isc_ calls the program makes, but no
// fb_interpret (Firebird 2.0 added it). A real DLL of its build's kind, so the tests can put
// it where the program looks for its client: beside a program of the same kind it is a client
// too old, beside a program of the other kind a client of the other kind. None of its calls is
// ever made, so their signatures do not matter; they are exported undecorated.
#define UNUSED(name) \
    extern "C" __declspec(dllexport) long name() { return 1; }

UNUSED(isc_attach_database)
UNUSED(isc_detach_database)
UNUSED(isc_database_info)
UNUSED(isc_start_multiple)
UNUSED(isc_commit_retaining)
UNUSED(isc_commit_transaction)
UNUSED(isc_rollback_transaction)
UNUSED(isc_dsql_allocate_statement)
UNUSED(isc_dsql_prepare)
UNUSED(isc_dsql_describe)
UNUSED(isc_dsql_describe_bind)
UNUSED(isc_dsql_execute)
UNUSED(isc_dsql_execute2)
UNUSED(isc_dsql_fetch)
UNUSED(isc_dsql_free_statement)
