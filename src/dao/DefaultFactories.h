#pragma once

class IDaoFactory;

// The default DB DAO factory, provided by the local store (the SQLite layer).
// It lives for the whole process; the registry never destroys it.
IDaoFactory& defaultDBDaoFactory();
