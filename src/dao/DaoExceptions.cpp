/*
 * Keeps a DAO exception's message in a string of its own, so what() stays valid as long as the
 * exception object.
 */
#include "persistence/dao/DaoExceptions.h"

// A null message becomes an empty one, as std::string cannot be built from null.
_BaseDaoException::_BaseDaoException(const char* message) : message_(message ? message : "") {}

_BaseDaoException::_BaseDaoException(const _BaseDaoException& other) = default;

_BaseDaoException& _BaseDaoException::operator=(const _BaseDaoException& other) = default;

_BaseDaoException::~_BaseDaoException() noexcept = default;

const char* _BaseDaoException::what() const noexcept { return message_.c_str(); }
