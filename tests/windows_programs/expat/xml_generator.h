/* Writes XML documents drawn from a seeded generator, each with the counts
 * that its parse must reproduce, or with one defect that the parser must
 * report at a known place. */
#ifndef EXPAT_HOST_XML_GENERATOR_H
#define EXPAT_HOST_XML_GENERATOR_H

#include <expat.h>
#include <stddef.h>
#include <stdint.h>

#include "buffer_text.h"
#include "program_random.h"

typedef enum defect_kind {
    DEFECT_NONE,
    DEFECT_TAG_MISMATCH,
    DEFECT_DUPLICATE_ATTRIBUTE,
    DEFECT_UNDEFINED_ENTITY,
    DEFECT_BAD_CHAR_REF,
    DEFECT_INVALID_BYTE,
    DEFECT_MISPLACED_XML_DECL,
    DEFECT_RECURSIVE_ENTITY,
    DEFECT_JUNK_AFTER_ROOT,
    DEFECT_TRUNCATED_TAG,
    DEFECT_TRUNCATED_CONTENT,
    DEFECT_UNCLOSED_CDATA,
    DEFECT_UNBOUND_PREFIX,
    DEFECT_UNDECLARED_PREFIX,
    DEFECT_KIND_COUNT
} defect_kind;

/* What the document holds as the parser reports it: entities expanded, and
 * namespace declarations apart from attributes when namespaces are on. */
typedef struct document_counts {
    uint32_t elements;
    uint32_t attributes;
    uint32_t namespace_decls;
    uint32_t cdata_sections;
    uint32_t comments;
    uint32_t instructions;
    uint32_t max_depth;
    uint64_t text_bytes;
    uint64_t attribute_bytes;
} document_counts;

typedef struct xml_document {
    byte_buffer xml;
    int namespaces; /* to be parsed with namespace processing */
    document_counts expected;
    defect_kind defect;
    size_t defect_offset; /* where the parser must report the defect */
} xml_document;

void generate_document(program_random* random, defect_kind defect, xml_document* document);

const char* defect_name(defect_kind defect);
enum XML_Error defect_error(defect_kind defect);
int defect_needs_namespaces(defect_kind defect);

#endif
