// The program's debug log: named after the program's file with the
// extension ".rep", created enabled on first use (its first entry is
// "Iniciando el Registro."). The entry function switches it off at once.
#pragma once

#include "foundation/LogFile.h"

CDbgLogFile& ProgramLog();
