import logging
import threading

import pytest

import persistence


def open_schema(name, **properties):
    return persistence.open_local(name, "1", "app", "user", properties or None)


def test_every_value_type_comes_back_with_its_type(store):
    values = {
        "int": -(1 << 63),
        "big": (1 << 64) - 1,  # beyond int64: stored unsigned
        "float": 0.1,
        "bool": True,
        "text": "caf\u00e9\0<&>",
        "empty": "",
    }
    with open_schema("types") as schema:
        for key, value in values.items():
            schema[key] = value
        for key, value in values.items():
            assert schema[key] == value and type(schema[key]) is type(value), key
        schema.set_serialized("copy", "<IntWrapper><data>5</data></IntWrapper>")
        assert schema["copy"] == 5
        schema.set_serialized("raw", "plain")
        assert schema["raw"] == "plain"
        with pytest.raises(OverflowError):
            schema["huge"] = 1 << 64
        with pytest.raises(TypeError):
            schema["list"] = [1]


def test_the_dict_protocol(store):
    with open_schema("dict") as schema:
        schema["a"] = 1
        schema["b"] = 2
        assert "a" in schema and "zz" not in schema
        assert len(schema) == 2 and sorted(schema) == ["a", "b"]
        assert schema.get("zz", 9) == 9
        with pytest.raises(KeyError) as missing:
            schema["zz"]
        assert missing.value.code == persistence.KEY_NOT_FOUND
        assert str(missing.value) == "KeyValueSchema error get() due to: invalid key ->zz"
        del schema["a"]
        assert "a" not in schema
        with pytest.raises(KeyError) as removed:
            del schema["a"]
        assert removed.value.code == persistence.REMOVED_KEY_NOT_FOUND
        assert removed.value.message.startswith("KeyValueSchema flush() key does not exists. DAO Error: ")
        assert dict(schema.items()) == {"b": 2}
        assert list(schema.values()) == [2]


def test_errors_carry_the_code_and_the_library_message(store):
    properties = {"SCOPE_TYPE": "9"}
    with pytest.raises(persistence.Error) as scope:
        open_schema("bad", SCOPE_TYPE="9")
    assert scope.value.code == persistence.CREATION
    assert scope.value.message == "Invalid value for property SCOPE_TYPE"
    with pytest.raises(persistence.Error) as remote:
        persistence.open_remote("bad", "1", "app", "user", properties={"AUTO_FLUSH": "NO"})
    assert remote.value.code == persistence.PROPERTY_NOT_SUPPORTED
    assert properties == {"SCOPE_TYPE": "9"}
    with open_schema("errors") as schema:
        with pytest.raises(persistence.Error) as not_utf8:
            schema.set_int(b"\xff", 1)
        assert not_utf8.value.code == persistence.INVALID_ARGUMENT
        assert not_utf8.value.message == "pst_schema_set_int: key is not UTF-8"
        with pytest.raises(persistence.Error) as too_long:
            schema["k" * 101] = 1
        assert too_long.value.code == persistence.UPDATE
        with pytest.raises(persistence.Error) as absent:
            schema.get_property("COLOUR")
        assert absent.value.code == persistence.PROPERTY_NOT_FOUND


def test_properties_in_and_out(store):
    properties = {"MULTIVALUED": "YES"}
    with persistence.open_local("multi", "1", "app", "user", properties) as schema:
        assert properties["STORAGE_STRATEGY"] == "LOCAL" and properties["AUTO_FLUSH"] == "YES"
        assert schema.get_property("MULTIVALUED") == "YES"
        assert schema.properties == properties
        for n in range(3):
            schema["k"] = n
        assert schema.get_values("k") == [0, 1, 2]
        assert schema["k"] == 0


def test_changes_wait_for_flush_without_auto_flush(store):
    with open_schema("manual", AUTO_FLUSH="NO") as schema:
        schema["a"] = 1
        assert "a" not in schema
        schema.reset()
        schema.flush()
        assert "a" not in schema
        schema["a"] = 1
        schema.flush()
        assert schema["a"] == 1
        schema.remove_all()
        schema.flush()
        assert len(schema) == 0


def test_queries_and_cursors(store):
    with open_schema("queries") as schema:
        for key in ("beta", "alpha", "alphabet", "gamma"):
            schema[key] = key.upper()
        assert [k for k, _ in schema.items()] == ["alpha", "alphabet", "beta", "gamma"]
        assert [k for k, _ in schema.query("alpha", persistence.STARTS_WITH)] == ["alpha", "alphabet"]
        assert len(schema.query("a", persistence.ENDS_WITH, limit=2)) == 2
        assert schema.query("zz") == []
        assert [k for k, _ in schema.items(query="et")] == ["alphabet", "beta"]
        assert list(schema.items(query="zz")) == []
        assert sorted(k for k, _ in schema.get_all()) == ["alpha", "alphabet", "beta", "gamma"]


def test_closed_schemas_refuse_calls(store):
    with open_schema("closed") as schema:
        schema["a"] = 1
    with pytest.raises(persistence.Error) as closed:
        schema["a"]
    assert closed.value.code == persistence.INVALID_ARGUMENT
    with open_schema("closed") as again:
        assert again["a"] == 1


def test_watch_calls_a_python_callable_and_logs_what_it_raises(store, caplog):
    seen = []
    arrived = threading.Event()

    def on_notice(notice):
        seen.append((notice.schema_name, [(c.kind, c.key) for c in notice.changes]))
        arrived.set()
        if len(seen) == 1:
            raise RuntimeError("raised inside the callback")

    persistence.set_watch_poll_interval(5)
    with open_schema("watched") as schema, open_schema("watched") as writer:
        with caplog.at_level(logging.ERROR, logger="persistence"), schema.watch(on_notice) as watch:
            writer["volume"] = 3
            assert arrived.wait(10)
            arrived.clear()
            writer.remove_all()  # the watch goes on after the exception
            assert arrived.wait(10)
            assert watch.active
        assert not watch.active
        assert seen[0] == ("watched", [(persistence.CHANGE_SET, "volume")])
        assert seen[1] == ("watched", [(persistence.CHANGE_CLEARED, "")])
        assert any(r.exc_info and str(r.exc_info[1]) == "raised inside the callback" for r in caplog.records)
        arrived.clear()
        writer["volume"] = 4
        assert not arrived.wait(0.1)
        assert len(seen) == 2


def test_configuration_sealed_texts_and_the_log(store, monkeypatch):
    assert persistence.config.get(persistence.config.SYSTEM, "Directories/VarPath") == str(store)
    assert persistence.config.get(persistence.config.SYSTEM, "Identities/DomainID") is None
    key_file = store / "seal.key"
    persistence.generate_seal_key_file(key_file)
    monkeypatch.setenv("PERSISTENCE_SEAL_KEY_FILE", str(key_file))
    sealed = persistence.seal(b"dev\0ice")
    assert sealed.startswith("seal1:")
    assert persistence.unseal(sealed) == b"dev\0ice"
    with pytest.raises(persistence.Error) as bad:
        persistence.unseal("seal1:AAAA")
    assert bad.value.code == persistence.SEAL_ERROR

    lines = []
    persistence.set_log_sink(lines.append)
    with open_schema("logged") as schema:
        with pytest.raises(persistence.Error):
            schema[""] = 1
    persistence.set_log_sink(None)
    assert lines and lines[0].startswith("SQLiteDaoImpl[1028] -> ")
    assert persistence.version() == "1.0.0"
