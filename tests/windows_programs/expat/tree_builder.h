/* Expat's handlers that build a document's tree as the parser reports it. */
#ifndef EXPAT_HOST_TREE_BUILDER_H
#define EXPAT_HOST_TREE_BUILDER_H

#include <expat.h>
#include <stdint.h>

#include "doc_tree.h"

typedef struct tree_builder {
    XML_Parser parser;
    tree_node* document;
    tree_node** open; /* the document, then every element not yet ended */
    uint32_t open_count;
    uint32_t open_capacity;
    char** pending_namespaces; /* declared for the element about to start */
    uint32_t pending_count;
    uint32_t pending_capacity;
    int in_cdata;
    uint32_t suspend_every; /* suspends the parser at every n-th element; 0 never */
    uint32_t elements_started;
    uint32_t suspensions;
} tree_builder;

/* Starts a new tree and installs the handlers on the parser. */
void builder_attach(tree_builder* builder, XML_Parser parser, uint32_t suspend_every);

/* The finished tree, now the caller's. */
tree_node* builder_take_document(tree_builder* builder);

/* Frees whatever was built, after the parser failed or was not used. */
void builder_release(tree_builder* builder);

#endif
