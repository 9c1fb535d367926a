"""Named key/value stores in one SQLite file, through the persistence
library's C interface.

    import persistence
    persistence.config.use_values(persistence.config.SYSTEM, {"Directories/VarPath": "store"})
    with persistence.open_local("settings", "1", "my-app", "alice") as settings:
        settings["volume"] = 7
        print(settings["volume"])  # 7

Values: int (stored as a signed 64-bit integer, or unsigned beyond its
range), float, bool and str; reading gives them back with their type. Errors
are persistence.Error (or a subclass) with .code (a status code of the C
interface, e.g. persistence.KEY_NOT_FOUND) and .message (the library's own
text). Texts cross as UTF-8; a text read back that is not UTF-8 keeps its
bytes as surrogate escapes.
"""
import ctypes
import itertools
import logging
import threading

from . import _native
from ._native import lib

__all__ = [
    "Error", "KeyNotFoundError", "Schema", "Watch", "Change", "Notice", "open_local", "open_remote",
    "config", "seal", "unseal", "generate_seal_key_file", "use_postgres", "restore_default_backend",
    "set_log_sink", "set_watch_poll_interval", "version",
]

logger = logging.getLogger("persistence")

# Status codes (persistence_c.h).
OK = 0
END = 1
INVALID_ARGUMENT = 2
OUT_OF_MEMORY = 3
INTERNAL_ERROR = 4
NOT_FOUND = 5
CONFIG_UNAVAILABLE = 6
KEY_NOT_FOUND = 10
NO_MATCH = 11
REMOVED_KEY_NOT_FOUND = 12
VALUE_TYPE = 13
PROPERTY_NOT_FOUND = 14
PROPERTY_NOT_SUPPORTED = 15
INVALID_SCOPE = 16
CANNOT_CREATE = 17
CREATION = 18
UPDATE = 19
QUERY = 20
SCHEMA_ERROR = 21
DAO_ERROR = 30
DAO_INVALID_SCOPE = 31
DAO_SCHEMA_NOT_FOUND = 32
DAO_UNKNOWN_COMMAND = 33
DAO_INVALID_DOMAIN_ID = 34
DAO_INVALID_SCHEMA_NAME = 35
DAO_KEY_DOES_NOT_EXIST = 36
DAO_INVALID_KEY_SIZE = 37
DAO_SQLITE_ERROR = 38
DAO_DAMAGED_FILE = 39
DAO_LOCK_TIMEOUT = 40
SEAL_ERROR = 50
NO_DEVICE_ID = 51

# Value types, query types, sort orders, change kinds.
TYPE_RAW, TYPE_INT, TYPE_UINT, TYPE_BOOL, TYPE_DOUBLE, TYPE_STRING = range(6)
CONTAINS, ENDS_WITH, STARTS_WITH = 0, 1, 2
NO_SORT, ASCENDING, DESCENDING = 0, 1, 2
CHANGE_SET, CHANGE_REMOVED, CHANGE_CLEARED = 0, 1, 2

_INT64_MIN, _INT64_MAX, _UINT64_MAX = -(1 << 63), (1 << 63) - 1, (1 << 64) - 1


class Error(Exception):
    """An error of the library: .code (a status code) and .message."""

    def __init__(self, code, message):
        super().__init__(message)
        self.code = code
        self.message = message

    def __str__(self):
        return self.message


class KeyNotFoundError(Error, KeyError):
    """A get of a key without value (code KEY_NOT_FOUND), or the removal of
    one (REMOVED_KEY_NOT_FOUND)."""

    __str__ = Error.__str__


def _error_of(code, message):
    cls = KeyNotFoundError if code in (KEY_NOT_FOUND, REMOVED_KEY_NOT_FOUND) else Error
    return cls(code, message)


def _encode(value, what="text"):
    if isinstance(value, bytes):
        return value
    if not isinstance(value, str):
        raise TypeError("%s must be str, not %s" % (what, type(value).__name__))
    return value.encode("utf-8")


def _decode(pointer, length):
    return ctypes.string_at(pointer, length).decode("utf-8", "surrogateescape")


def _call(function, *arguments, allowed=()):
    """Calls a C function whose last parameter is the error out-parameter;
    raises its error. The call is made first, then its error is read."""
    error = _native.error_p()
    code = function(*arguments, ctypes.byref(error))
    if code != OK and code not in allowed:
        try:
            length = ctypes.c_size_t()
            message = _decode(lib.pst_error_message(error, ctypes.byref(length)), length.value)
        finally:
            lib.pst_error_destroy(error)
        raise _error_of(code, message)
    lib.pst_error_destroy(error)
    return code


def _take_text(pointer, length):
    try:
        return ctypes.string_at(pointer, length) if pointer else b""
    finally:
        lib.pst_free(pointer)


def version():
    """The version of the library loaded, as text."""
    return lib.pst_version_string().decode("ascii")


class _Map:
    """A C map for the duration of a call."""

    def __init__(self, values=None):
        self.handle = _native.handle_p()
        _call(lib.pst_map_create, ctypes.byref(self.handle))
        for key, value in (values or {}).items():
            k, v = _encode(key, "key"), _encode(value, "value")
            _call(lib.pst_map_set, self.handle, k, len(k), v, len(v))

    def items(self):
        result = {}
        for i in range(lib.pst_map_size(self.handle)):
            key, value = ctypes.POINTER(ctypes.c_char)(), ctypes.POINTER(ctypes.c_char)()
            kl, vl = ctypes.c_size_t(), ctypes.c_size_t()
            _call(lib.pst_map_at, self.handle, i, ctypes.byref(key), ctypes.byref(kl), ctypes.byref(value),
                  ctypes.byref(vl))
            result[_decode(key, kl.value)] = _decode(value, vl.value)
        return result

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        lib.pst_map_destroy(self.handle)


def _value_of(entry):
    """The typed value of a pst_entry."""
    kind = ctypes.c_int32()
    _call(lib.pst_entry_type, entry, ctypes.byref(kind))
    kind = kind.value
    if kind == TYPE_INT:
        out = ctypes.c_int64()
        _call(lib.pst_entry_int, entry, ctypes.byref(out))
        return out.value
    if kind == TYPE_UINT:
        out = ctypes.c_uint64()
        _call(lib.pst_entry_uint, entry, ctypes.byref(out))
        return out.value
    if kind == TYPE_BOOL:
        out = ctypes.c_int32()
        _call(lib.pst_entry_bool, entry, ctypes.byref(out))
        return out.value != 0
    if kind == TYPE_DOUBLE:
        out = ctypes.c_double()
        _call(lib.pst_entry_double, entry, ctypes.byref(out))
        return out.value
    if kind == TYPE_STRING:
        text, length = ctypes.POINTER(ctypes.c_char)(), ctypes.c_size_t()
        _call(lib.pst_entry_text, entry, ctypes.byref(text), ctypes.byref(length))
        return _decode(text, length.value)
    length = ctypes.c_size_t()
    return _decode(lib.pst_entry_serialized(entry, ctypes.byref(length)), length.value)


def _key_of(entry):
    length = ctypes.c_size_t()
    return _decode(lib.pst_entry_key(entry, ctypes.byref(length)), length.value)


def _entries(handle):
    """(key, value) of each entry of a pst_entries, which is destroyed."""
    try:
        return [(_key_of(lib.pst_entries_at(handle, i)), _value_of(lib.pst_entries_at(handle, i)))
                for i in range(lib.pst_entries_count(handle))]
    finally:
        lib.pst_entries_destroy(handle)


class Change:
    """One change of a notice: .kind (CHANGE_SET, CHANGE_REMOVED,
    CHANGE_CLEARED) and .key (empty for CHANGE_CLEARED)."""

    __slots__ = ("kind", "key")

    def __init__(self, kind, key):
        self.kind, self.key = kind, key

    def __repr__(self):
        return "Change(%d, %r)" % (self.kind, self.key)


class Notice:
    """What a watch reports: .schema_name, .domain, .whole_schema (True when
    anything in the schema may have changed; .changes is empty then) and
    .changes, in the order they were applied."""

    def __init__(self, handle):
        length = ctypes.c_size_t()
        self.schema_name = _decode(lib.pst_notice_schema_name(handle, ctypes.byref(length)), length.value)
        self.domain = _decode(lib.pst_notice_domain(handle, ctypes.byref(length)), length.value)
        self.whole_schema = lib.pst_notice_whole_schema(handle) != 0
        self.changes = []
        for i in range(lib.pst_notice_change_count(handle)):
            kind, key, kl = ctypes.c_int32(), ctypes.POINTER(ctypes.c_char)(), ctypes.c_size_t()
            _call(lib.pst_notice_change, handle, i, ctypes.byref(kind), ctypes.byref(key), ctypes.byref(kl))
            self.changes.append(Change(kind.value, _decode(key, kl.value)))


# Callables of running watches and of the log sink, by the context number
# that the library hands back; a context's destructor drops its callable.
_callables = {}
_numbers = itertools.count(1)
_callables_lock = threading.Lock()


def _hand_over(function, call):
    """Registers function under a new context number and makes call(number),
    a C call that takes the context on success (its destructor drops the
    function then); on failure the function is dropped at once."""
    with _callables_lock:
        number = next(_numbers)
        _callables[number] = function
    try:
        return call(number)
    except BaseException:
        _drop(number)  # the library did not take the context
        raise


@_native.CONTEXT_DESTRUCTOR
def _drop(context):
    with _callables_lock:
        _callables.pop(context, None)


@_native.WATCH_CALLBACK
def _deliver(context, notice):
    # Nothing may pass into C: an exception of the callable is logged.
    try:
        function = _callables.get(context)
        if function is not None:
            function(Notice(notice))
    except BaseException:
        logger.exception("persistence: a watch callback raised")


@_native.LOG_SINK
def _log_line(context, line, length):
    try:
        function = _callables.get(context)
        if function is not None:
            function(_decode(line, length))
    except BaseException:
        pass  # the sink may not log: dropped


class _Closing:
    """A handle that close() frees: a context manager, and closed when
    collected."""

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        self.close()


class Watch(_Closing):
    """A running watch; close() (or leaving its with block) ends it and
    waits for a running call of its callable, unless called from it."""

    def __init__(self, handle):
        self._handle = handle

    def close(self):
        handle, self._handle = self._handle, None
        if handle:
            lib.pst_watch_destroy(handle)

    @property
    def active(self):
        return bool(self._handle)


class Schema(_Closing):
    """One schema, with dict-like access to the first value of each key.

    schema[key] gives the key's value (KeyNotFoundError, a KeyError, when it
    has none); schema[key] = value sets it; del schema[key] removes it; key
    in schema, len(schema), iter(schema) (the keys) and items() (through a
    cursor) as for a dict. get_values(key) gives every value of a key of a
    multi-valued schema. With "AUTO_FLUSH" = "NO" changes wait for flush().
    close() (or leaving its with block) frees the handle; pending changes are
    dropped then.
    """

    def __init__(self, handle):
        self._handle = handle

    @property
    def handle(self):
        if not self._handle:
            raise Error(INVALID_ARGUMENT, "the schema is closed")
        return self._handle

    def close(self):
        handle, self._handle = self._handle, None
        if handle:
            lib.pst_schema_destroy(handle)

    # Changes.
    def set(self, key, value):
        """Stores value with its type: bool, int, float or str."""
        if isinstance(value, bool):
            self.set_bool(key, value)
        elif isinstance(value, int):
            if _INT64_MIN <= value <= _INT64_MAX:
                self.set_int(key, value)
            elif _INT64_MAX < value <= _UINT64_MAX:
                self.set_uint(key, value)
            else:
                raise OverflowError("%d is beyond the 64-bit integers" % value)
        elif isinstance(value, float):
            self.set_double(key, value)
        elif isinstance(value, str):
            self.set_text(key, value)
        else:
            raise TypeError("no stored type for %s (bool, int, float or str)" % type(value).__name__)

    def _set(self, function, key, value):
        k = _encode(key, "key")
        _call(function, self.handle, k, len(k), value)

    def set_int(self, key, value):
        self._set(lib.pst_schema_set_int, key, value)

    def set_uint(self, key, value):
        self._set(lib.pst_schema_set_uint, key, value)

    def set_double(self, key, value):
        self._set(lib.pst_schema_set_double, key, value)

    def set_bool(self, key, value):
        self._set(lib.pst_schema_set_bool, key, 1 if value else 0)

    def set_text(self, key, value):
        k, v = _encode(key, "key"), _encode(value, "value")
        _call(lib.pst_schema_set_text, self.handle, k, len(k), v, len(v))

    def set_serialized(self, key, value):
        """Stores a text that is already a serialized typed value (str or
        bytes), as it is."""
        k, v = _encode(key, "key"), _encode(value, "value")
        _call(lib.pst_schema_set_serialized, self.handle, k, len(k), v, len(v))

    def remove(self, key):
        k = _encode(key, "key")
        _call(lib.pst_schema_remove, self.handle, k, len(k))

    def remove_all(self):
        _call(lib.pst_schema_remove_all, self.handle)

    def flush(self):
        _call(lib.pst_schema_flush, self.handle)

    def reset(self):
        _call(lib.pst_schema_reset, self.handle)

    def sync(self):
        _call(lib.pst_schema_sync, self.handle)

    # Reads.
    def exists(self, key):
        k = _encode(key, "key")
        found = ctypes.c_int32()
        _call(lib.pst_schema_exist, self.handle, k, len(k), ctypes.byref(found))
        return found.value != 0

    def get_values(self, key):
        """Every value of key, in the order stored; KeyNotFoundError when
        it has none."""
        k = _encode(key, "key")
        entries = _native.handle_p()
        _call(lib.pst_schema_get, self.handle, k, len(k), ctypes.byref(entries))
        return [value for _, value in _entries(entries)]

    def get(self, key, default=None):
        try:
            return self[key]
        except KeyNotFoundError:
            return default

    def get_all(self):
        """Every (key, value) of the schema."""
        entries = _native.handle_p()
        _call(lib.pst_schema_get_all, self.handle, ctypes.byref(entries))
        return _entries(entries)

    def keys(self):
        handle = _native.handle_p()
        _call(lib.pst_schema_get_all_keys, self.handle, ctypes.byref(handle))
        try:
            keys = []
            for i in range(lib.pst_keys_count(handle)):
                length = ctypes.c_size_t()
                keys.append(_decode(lib.pst_keys_at(handle, i, ctypes.byref(length)), length.value))
            return keys
        finally:
            lib.pst_keys_destroy(handle)

    def query(self, text, type=CONTAINS, sort=NO_SORT, limit=0):
        """The (key, value) entries whose key matches text; [] when none
        does."""
        t = _encode(text)
        entries = _native.handle_p()
        code = _call(lib.pst_schema_query, self.handle, t, len(t), type, sort, limit, ctypes.byref(entries),
                     allowed=(NO_MATCH,))
        return [] if code == NO_MATCH else _entries(entries)

    def items(self, query=None, type=CONTAINS, sort=NO_SORT, limit=0):
        """(key, value) of every entry (by key), or of a query's result, one
        at a time through a cursor."""
        cursor = _native.handle_p()
        if query is None:
            _call(lib.pst_schema_cursor_all, self.handle, ctypes.byref(cursor))
        else:
            t = _encode(query)
            if _call(lib.pst_schema_cursor_query, self.handle, t, len(t), type, sort, limit,
                     ctypes.byref(cursor), allowed=(NO_MATCH,)) == NO_MATCH:
                return
        try:
            entry = _native.handle_p()
            while _call(lib.pst_cursor_next, cursor, ctypes.byref(entry), allowed=(END,)) == OK:
                yield _key_of(entry), _value_of(entry)
        finally:
            lib.pst_cursor_destroy(cursor)

    def values(self):
        return (value for _, value in self.items())

    def get_property(self, name):
        n = _encode(name, "name")
        value, length = ctypes.c_void_p(), ctypes.c_size_t()
        _call(lib.pst_schema_get_property, self.handle, n, len(n), ctypes.byref(value), ctypes.byref(length))
        return _take_text(value, length.value).decode("utf-8", "surrogateescape")

    @property
    def properties(self):
        handle = _native.handle_p()
        _call(lib.pst_schema_get_properties, self.handle, ctypes.byref(handle))
        try:
            m = _Map.__new__(_Map)
            m.handle = handle
            return m.items()
        finally:
            lib.pst_map_destroy(handle)

    def watch(self, callback):
        """Calls callback(notice) on the library's watcher thread for each
        committed change of the schema; an exception it raises is logged
        (logger "persistence") and goes no further."""
        if not callable(callback):
            raise TypeError("callback must be callable")
        handle = _native.handle_p()
        _hand_over(callback, lambda number: _call(lib.pst_schema_watch, self.handle, _deliver, number, _drop,
                                                  ctypes.byref(handle)))
        return Watch(handle)

    # The dict protocol.
    def __getitem__(self, key):
        return self.get_values(key)[0]

    def __setitem__(self, key, value):
        self.set(key, value)

    def __delitem__(self, key):
        self.remove(key)

    def __contains__(self, key):
        return self.exists(key)

    def __iter__(self):
        return iter(self.keys())

    def __len__(self):
        return len(self.keys())


def _open(function, name, domain_id, app_id, user_id, extra, properties):
    texts = [_encode(t) for t in (name, domain_id, app_id, user_id)]
    arguments = []
    for t in texts:
        arguments += [t, len(t)]
    handle = _native.handle_p()
    with _Map(properties) as props:
        _call(function, *arguments, *extra, props.handle, ctypes.byref(handle))
        if properties is not None:
            properties.clear()
            properties.update(props.items())
    return Schema(handle)


def open_local(name, domain_id, app_id, user_id, properties=None):
    """A local schema. properties (a dict, e.g. {"AUTO_FLUSH": "NO"})
    receives the effective properties."""
    return _open(lib.pst_schema_open_local, name, domain_id, app_id, user_id, (), properties)


def open_remote(name, domain_id, app_id, user_id, use_device_id=False, properties=None):
    """A local-remote schema, served also by the installed backend."""
    return _open(lib.pst_schema_open, name, domain_id, app_id, user_id, (1 if use_device_id else 0,),
                 properties)


class _Config:
    """The configuration: SYSTEM ("Directories/VarPath", ...) and IDENTITY
    ("Identities/AgentID")."""

    SYSTEM, IDENTITY = 0, 1

    def use_file(self, scope, path):
        p = _encode(str(path), "path")
        _call(lib.pst_config_use_file, scope, p, len(p))

    def use_values(self, scope, values):
        with _Map(values) as m:
            _call(lib.pst_config_use_values, scope, m.handle)

    def use_default(self, scope):
        _call(lib.pst_config_use_default, scope)

    def get(self, scope, key, default=None):
        k = _encode(key, "key")
        value, length = ctypes.c_void_p(), ctypes.c_size_t()
        if _call(lib.pst_config_get, scope, k, len(k), ctypes.byref(value), ctypes.byref(length),
                 allowed=(NOT_FOUND,)) == NOT_FOUND:
            return default
        return _take_text(value, length.value).decode("utf-8", "surrogateescape")


config = _Config()


def seal(plain):
    """The sealed text (str) of plain (bytes or str)."""
    p = _encode(plain, "plain")
    out, length = ctypes.c_void_p(), ctypes.c_size_t()
    _call(lib.pst_seal, p, len(p), ctypes.byref(out), ctypes.byref(length))
    return _take_text(out, length.value).decode("ascii")


def unseal(sealed):
    """The bytes that a sealed text holds."""
    s = _encode(sealed, "sealed")
    out, length = ctypes.c_void_p(), ctypes.c_size_t()
    _call(lib.pst_unseal, s, len(s), ctypes.byref(out), ctypes.byref(length))
    return _take_text(out, length.value)


def generate_seal_key_file(path):
    p = _encode(str(path), "path")
    _call(lib.pst_seal_generate_key_file, p, len(p))


def use_postgres(conninfo):
    """Local-remote schemas opened from now on are also kept in PostgreSQL."""
    c = _encode(conninfo, "conninfo")
    _call(_native.postgres().pst_postgres_install, c, len(c))


def restore_default_backend():
    _call(lib.pst_backend_restore_default)


def set_log_sink(sink):
    """Sends every log line (str) to sink(line); None restores the default.
    sink must not log through this library; what it raises is dropped."""
    if sink is None:
        _call(lib.pst_log_set_sink, _native.LOG_SINK(), None, _native.CONTEXT_DESTRUCTOR())
        return
    _hand_over(sink, lambda number: _call(lib.pst_log_set_sink, _log_line, number, _drop))


def set_watch_poll_interval(milliseconds):
    _call(lib.pst_watch_set_poll_interval, int(milliseconds))
