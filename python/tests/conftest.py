import pytest

import persistence


@pytest.fixture
def store(tmp_path):
    """A fresh database folder as "Directories/VarPath"."""
    persistence.config.use_values(persistence.config.SYSTEM, {"Directories/VarPath": str(tmp_path)})
    yield tmp_path
    persistence.set_log_sink(None)
