#pragma once

#include "bit7zlibrary.hpp"
#include "bitarchivereader.hpp"
#include "bitarchivewriter.hpp"
#include "bitexception.hpp"
#include "bitformat.hpp"
#include "bittypes.hpp"
