// The one Library of the process, behind the exported functions.
#pragma once

#include "interface/library.h"

namespace tarvex {

// Created at first use on the shipped platform and never destroyed.
Library& ProcessLibrary();

}  // namespace tarvex
