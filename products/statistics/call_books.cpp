#include "products/statistics/call_books.h"

namespace vellum::statistics {

call_books the_call_books;

}  // namespace vellum::statistics
