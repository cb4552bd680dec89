/* Feeds one document to a parser the way a program receiving it would: all
 * at once, in fixed or random pieces, or through the parser's own buffer,
 * with the parser suspended and resumed along the way for some. */
#ifndef EXPAT_HOST_DOC_PARSE_H
#define EXPAT_HOST_DOC_PARSE_H

#include <expat.h>
#include <stddef.h>
#include <stdint.h>

#include "doc_tree.h"
#include "program_random.h"
#include "xml_generator.h"

typedef enum feed_mode { FEED_WHOLE, FEED_FIXED, FEED_RANDOM, FEED_PARSER_BUFFER, FEED_MODE_COUNT } feed_mode;

typedef struct parse_plan {
    feed_mode mode;
    uint32_t chunk;         /* the fixed piece, or the largest random one */
    int finish_empty;       /* every piece is partial, then an empty final call */
    uint32_t suspend_every; /* 0: never suspended */
    int triplets;           /* names with their prefix, when namespaces are on */
} parse_plan;

typedef struct parse_outcome {
    tree_node* document; /* null when the parser reported an error */
    enum XML_Error error;
    unsigned long line;
    unsigned long column;
    uint32_t pieces;
    uint32_t suspensions;
} parse_outcome;

parse_plan draw_plan(program_random* random, size_t document_length);
parse_outcome parse_document(XML_Parser parser, const xml_document* document, const parse_plan* plan,
                             program_random* random);

#endif
