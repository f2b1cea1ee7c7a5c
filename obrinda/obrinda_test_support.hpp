#pragma once
// The engine entry (obrinda.hpp) plus what the application's tests need beyond it: where a
// term's postings sit in an index file, to damage it on purpose.

#include "obrinda/index/postings_offset_test_support.hpp"
#include "obrinda/obrinda.hpp"
