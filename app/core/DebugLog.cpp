/*
 * Shares one log object, built on the first call to ProgramLog.
 */
#include "app/core/DebugLog.h"

CDbgLogFile& ProgramLog()
{
    static CDbgLogFile log(".rep", true);
    return log;
}
