/*
 * Defines the destructors of the two DAO interfaces out of line.
 */
#include "persistence/dao/IDao.h"
#include "persistence/dao/IDaoFactory.h"

IDao::~IDao() = default;

IDaoFactory::~IDaoFactory() = default;
