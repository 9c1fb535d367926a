"""The C interface (persistence_c.h) as ctypes sees it."""
import ctypes
import ctypes.util
import os
import sys

LIBRARY_VARIABLE = "PERSISTENCE_LIBRARY"
POSTGRES_LIBRARY_VARIABLE = "PERSISTENCE_POSTGRES_LIBRARY"


class Handle(ctypes.Structure):
    """An opaque handle of the library (only pointers to it are used)."""


error_p = ctypes.POINTER(Handle)
handle_p = ctypes.POINTER(Handle)
status = ctypes.c_int32
size_t = ctypes.c_size_t
text = ctypes.c_char_p
text_p = ctypes.POINTER(ctypes.c_char_p)
owned_text_p = ctypes.POINTER(ctypes.c_void_p)  # char** that pst_free releases
size_p = ctypes.POINTER(ctypes.c_size_t)
out_handle = ctypes.POINTER(handle_p)
out_error = ctypes.POINTER(error_p)

# Callbacks are cdecl on every platform (PST_CALL).
WATCH_CALLBACK = ctypes.CFUNCTYPE(None, ctypes.c_void_p, handle_p)
CONTEXT_DESTRUCTOR = ctypes.CFUNCTYPE(None, ctypes.c_void_p)
LOG_SINK = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.POINTER(ctypes.c_char), ctypes.c_size_t)

# name: (result, arguments)
SIGNATURES = {
    "pst_version_number": (ctypes.c_int32, []),
    "pst_version_string": (ctypes.c_char_p, []),
    "pst_free": (None, [ctypes.c_void_p]),
    "pst_error_code": (status, [error_p]),
    "pst_error_message": (ctypes.POINTER(ctypes.c_char), [error_p, size_p]),
    "pst_error_destroy": (None, [error_p]),
    "pst_map_create": (status, [out_handle, out_error]),
    "pst_map_destroy": (None, [handle_p]),
    "pst_map_set": (status, [handle_p, text, size_t, text, size_t, out_error]),
    "pst_map_size": (size_t, [handle_p]),
    "pst_map_at": (status, [handle_p, size_t, ctypes.POINTER(ctypes.POINTER(ctypes.c_char)), size_p,
                            ctypes.POINTER(ctypes.POINTER(ctypes.c_char)), size_p, out_error]),
    "pst_config_use_file": (status, [ctypes.c_int32, text, size_t, out_error]),
    "pst_config_use_values": (status, [ctypes.c_int32, handle_p, out_error]),
    "pst_config_use_default": (status, [ctypes.c_int32, out_error]),
    "pst_config_get": (status, [ctypes.c_int32, text, size_t, owned_text_p, size_p, out_error]),
    "pst_schema_open_local": (status, [text, size_t, text, size_t, text, size_t, text, size_t, handle_p,
                                       out_handle, out_error]),
    "pst_schema_open": (status, [text, size_t, text, size_t, text, size_t, text, size_t, ctypes.c_int32,
                                 handle_p, out_handle, out_error]),
    "pst_schema_destroy": (None, [handle_p]),
    "pst_schema_set_int": (status, [handle_p, text, size_t, ctypes.c_int64, out_error]),
    "pst_schema_set_uint": (status, [handle_p, text, size_t, ctypes.c_uint64, out_error]),
    "pst_schema_set_double": (status, [handle_p, text, size_t, ctypes.c_double, out_error]),
    "pst_schema_set_bool": (status, [handle_p, text, size_t, ctypes.c_int32, out_error]),
    "pst_schema_set_text": (status, [handle_p, text, size_t, text, size_t, out_error]),
    "pst_schema_set_serialized": (status, [handle_p, text, size_t, text, size_t, out_error]),
    "pst_schema_remove": (status, [handle_p, text, size_t, out_error]),
    "pst_schema_remove_all": (status, [handle_p, out_error]),
    "pst_schema_flush": (status, [handle_p, out_error]),
    "pst_schema_reset": (status, [handle_p, out_error]),
    "pst_schema_sync": (status, [handle_p, out_error]),
    "pst_schema_exist": (status, [handle_p, text, size_t, ctypes.POINTER(ctypes.c_int32), out_error]),
    "pst_schema_get": (status, [handle_p, text, size_t, out_handle, out_error]),
    "pst_schema_get_all": (status, [handle_p, out_handle, out_error]),
    "pst_schema_get_all_keys": (status, [handle_p, out_handle, out_error]),
    "pst_schema_query": (status, [handle_p, text, size_t, ctypes.c_int32, ctypes.c_int32, ctypes.c_uint32,
                                  out_handle, out_error]),
    "pst_schema_cursor_all": (status, [handle_p, out_handle, out_error]),
    "pst_schema_cursor_query": (status, [handle_p, text, size_t, ctypes.c_int32, ctypes.c_int32,
                                         ctypes.c_uint32, out_handle, out_error]),
    "pst_schema_get_property": (status, [handle_p, text, size_t, owned_text_p, size_p, out_error]),
    "pst_schema_get_properties": (status, [handle_p, out_handle, out_error]),
    "pst_entries_count": (size_t, [handle_p]),
    "pst_entries_at": (handle_p, [handle_p, size_t]),
    "pst_entries_destroy": (None, [handle_p]),
    "pst_entry_key": (ctypes.POINTER(ctypes.c_char), [handle_p, size_p]),
    "pst_entry_serialized": (ctypes.POINTER(ctypes.c_char), [handle_p, size_p]),
    "pst_entry_type": (status, [handle_p, ctypes.POINTER(ctypes.c_int32), out_error]),
    "pst_entry_int": (status, [handle_p, ctypes.POINTER(ctypes.c_int64), out_error]),
    "pst_entry_uint": (status, [handle_p, ctypes.POINTER(ctypes.c_uint64), out_error]),
    "pst_entry_double": (status, [handle_p, ctypes.POINTER(ctypes.c_double), out_error]),
    "pst_entry_bool": (status, [handle_p, ctypes.POINTER(ctypes.c_int32), out_error]),
    "pst_entry_text": (status, [handle_p, ctypes.POINTER(ctypes.POINTER(ctypes.c_char)), size_p, out_error]),
    "pst_keys_count": (size_t, [handle_p]),
    "pst_keys_at": (ctypes.POINTER(ctypes.c_char), [handle_p, size_t, size_p]),
    "pst_keys_destroy": (None, [handle_p]),
    "pst_cursor_next": (status, [handle_p, out_handle, out_error]),
    "pst_cursor_destroy": (None, [handle_p]),
    "pst_schema_watch": (status, [handle_p, WATCH_CALLBACK, ctypes.c_void_p, CONTEXT_DESTRUCTOR, out_handle,
                                  out_error]),
    "pst_watch_destroy": (None, [handle_p]),
    "pst_watch_set_poll_interval": (status, [ctypes.c_int64, out_error]),
    "pst_notice_schema_name": (ctypes.POINTER(ctypes.c_char), [handle_p, size_p]),
    "pst_notice_domain": (ctypes.POINTER(ctypes.c_char), [handle_p, size_p]),
    "pst_notice_whole_schema": (ctypes.c_int32, [handle_p]),
    "pst_notice_change_count": (size_t, [handle_p]),
    "pst_notice_change": (status, [handle_p, size_t, ctypes.POINTER(ctypes.c_int32),
                                   ctypes.POINTER(ctypes.POINTER(ctypes.c_char)), size_p, out_error]),
    "pst_seal": (status, [text, size_t, owned_text_p, size_p, out_error]),
    "pst_unseal": (status, [text, size_t, owned_text_p, size_p, out_error]),
    "pst_seal_generate_key_file": (status, [text, size_t, out_error]),
    "pst_backend_restore_default": (status, [out_error]),
    "pst_log_set_sink": (status, [LOG_SINK, ctypes.c_void_p, CONTEXT_DESTRUCTOR, out_error]),
}
POSTGRES_SIGNATURES = {
    "pst_postgres_install": (status, [text, size_t, out_error]),
}


def _candidates(variable, base):
    path = os.environ.get(variable)
    if path:
        return [path]
    found = ctypes.util.find_library(base)
    names = [found] if found else []
    if sys.platform == "win32":
        names += ["lib%s.dll" % base]
    elif sys.platform == "darwin":
        names += ["lib%s.dylib" % base]
    else:
        names += ["lib%s.so.1" % base, "lib%s.so" % base]
    return names


def _load(variable, base, signatures):
    errors = []
    for name in _candidates(variable, base):
        try:
            library = ctypes.CDLL(name)
            break
        except OSError as e:
            errors.append(str(e))
    else:
        raise OSError("the library %s was not found (set %s to its path): %s"
                      % (base, variable, "; ".join(errors)))
    for function, (result, arguments) in signatures.items():
        f = getattr(library, function)
        f.restype = result
        f.argtypes = arguments
    return library


lib = _load(LIBRARY_VARIABLE, "persistence", SIGNATURES)
_postgres = None


def postgres():
    """The PostgreSQL backend's library, loaded when first asked for."""
    global _postgres
    if _postgres is None:
        _postgres = _load(POSTGRES_LIBRARY_VARIABLE, "persistence_postgres", POSTGRES_SIGNATURES)
    return _postgres
