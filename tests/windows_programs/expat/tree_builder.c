/*
 * Turns the parser's events into a tree by keeping a stack of open nodes, with the document node
 * at the bottom. Each handler gets the builder as user data and adds to the node on top; a start
 * tag pushes and an end tag pops. Namespace declarations arrive before their element, so they wait
 * in a pending list until it starts. builder_attach comes first, then the parse, then
 * builder_take_document on success or builder_release otherwise.
 */
#include "tree_builder.h"

#include <string.h>

#include "host_fail.h"
#include "program_heap.h"

/* The stack of open elements and the pending declarations start this long. */
#define FIRST_STACK_CAPACITY 16u
/* Counted in prefix and URI pairs, so the first block holds eight pointers. */
#define FIRST_PENDING_CAPACITY 4u

/* Capacity doubles from 16 to 32, 64 and on. The stack only borrows its nodes: the tree owns them. */
static void push_open(tree_builder* builder, tree_node* node) {
    if (builder->open_count == builder->open_capacity) {
        uint32_t capacity = builder->open_capacity ? builder->open_capacity * 2 : FIRST_STACK_CAPACITY;
        builder->open = host_realloc(builder->open, capacity * sizeof *builder->open);
        builder->open_capacity = capacity;
    }
    builder->open[builder->open_count++] = node;
}

/* Needs a non-empty stack, which holds from builder_attach on because the document node is never
   popped. */
static tree_node* top(const tree_builder* builder) { return builder->open[builder->open_count - 1]; }

/* Expat passes name, value, name, value and a closing null, so only the even positions are tested. */
static uint32_t count_pairs(const XML_Char** pairs) {
    uint32_t count = 0;
    while (pairs[2 * count]) ++count;
    return count;
}

static char** copy_pairs(const XML_Char** pairs, uint32_t count) {
    if (!count) return NULL;
    char** copy = host_alloc(2 * count * sizeof *copy);
    for (uint32_t i = 0; i < 2 * count; ++i) copy[i] = tree_copy_string(pairs[i]);
    return copy;
}

static void XMLCALL on_start_element(void* data, const XML_Char* name, const XML_Char** attributes) {
    tree_builder* builder = data;
    tree_node* element = tree_node_new(NODE_ELEMENT);
    element->name = tree_copy_string(name);
    element->attribute_count = count_pairs(attributes);
    element->attributes = copy_pairs(attributes, element->attribute_count);
    /* The element takes over the pending array itself. Count and capacity must drop to zero with
       the pointer, or the next declaration would write through a null array. */
    element->namespaces = builder->pending_namespaces;
    element->namespace_count = builder->pending_count;
    builder->pending_namespaces = NULL;
    builder->pending_count = builder->pending_capacity = 0;
    tree_append_child(top(builder), element);
    push_open(builder, element);
    ++builder->elements_started;
    /* Done last, once the element is in the tree and on the stack, so a resumed parse finds
       consistent state. With suspend_every 3, elements 3, 6 and 9 ask for a stop; only accepted
       requests are counted. */
    if (builder->suspend_every && builder->elements_started % builder->suspend_every == 0 &&
        XML_StopParser(builder->parser, XML_TRUE) == XML_STATUS_OK)
        ++builder->suspensions;
}

static void XMLCALL on_end_element(void* data, const XML_Char* name) {
    (void)name;
    tree_builder* builder = data;
    /* Entry 0 is the document, which no end tag may pop. */
    if (builder->open_count <= 1) host_fail("an element ended that never started");
    --builder->open_count;
}

static void XMLCALL on_namespace_start(void* data, const XML_Char* prefix, const XML_Char* uri) {
    tree_builder* builder = data;
    if (builder->pending_count == builder->pending_capacity) {
        uint32_t capacity =
            builder->pending_capacity ? builder->pending_capacity * 2 : FIRST_PENDING_CAPACITY;
        builder->pending_namespaces =
            host_realloc(builder->pending_namespaces, 2 * capacity * sizeof *builder->pending_namespaces);
        builder->pending_capacity = capacity;
    }
    char** pair = builder->pending_namespaces + 2 * builder->pending_count++;
    /* A null prefix means the default namespace and a null URI means it is being undeclared; both
       are stored as empty strings. */
    pair[0] = tree_copy_string(prefix ? prefix : "");
    pair[1] = tree_copy_string(uri ? uri : "");
}

/* Text that arrives in pieces (lines, entities, buffer ends) joins the text
 * node it continues. */
static void XMLCALL on_characters(void* data, const XML_Char* text, int length) {
    tree_builder* builder = data;
    tree_node* last = tree_last_child(top(builder));
    node_kind kind = builder->in_cdata ? NODE_CDATA : NODE_TEXT;
    /* A new node starts only when the last child is of another kind, so a comment or element
       between two runs keeps them apart. */
    if (!last || last->kind != kind) {
        last = tree_node_new(kind);
        tree_append_child(top(builder), last);
    }
    tree_append_text(last, text, (size_t)length);
}

static void XMLCALL on_cdata_start(void* data) {
    tree_builder* builder = data;
    /* Created before any text arrives, so an empty section still gets a node and two adjacent
       sections stay separate. */
    tree_append_child(top(builder), tree_node_new(NODE_CDATA));
    builder->in_cdata = 1;
}

static void XMLCALL on_cdata_end(void* data) { ((tree_builder*)data)->in_cdata = 0; }

static void XMLCALL on_comment(void* data, const XML_Char* text) {
    tree_builder* builder = data;
    tree_node* comment = tree_node_new(NODE_COMMENT);
    tree_append_text(comment, text, strlen(text));
    tree_append_child(top(builder), comment);
}

static void XMLCALL on_instruction(void* data, const XML_Char* target, const XML_Char* text) {
    tree_builder* builder = data;
    tree_node* instruction = tree_node_new(NODE_INSTRUCTION);
    instruction->name = tree_copy_string(target);
    tree_append_text(instruction, text, strlen(text));
    tree_append_child(top(builder), instruction);
}

void builder_attach(tree_builder* builder, XML_Parser parser, uint32_t suspend_every) {
    *builder = (tree_builder){.parser = parser, .suspend_every = suspend_every};
    builder->document = tree_node_new(NODE_DOCUMENT);
    push_open(builder, builder->document);
    /* The parser keeps this address, so the builder must not move while parsing goes on. */
    XML_SetUserData(parser, builder);
    XML_SetElementHandler(parser, on_start_element, on_end_element);
    XML_SetStartNamespaceDeclHandler(parser, on_namespace_start);
    XML_SetCharacterDataHandler(parser, on_characters);
    XML_SetCdataSectionHandler(parser, on_cdata_start, on_cdata_end);
    XML_SetCommentHandler(parser, on_comment);
    XML_SetProcessingInstructionHandler(parser, on_instruction);
}

tree_node* builder_take_document(tree_builder* builder) {
    if (builder->open_count != 1 || builder->pending_count)
        host_fail("the parser finished with %u elements open", builder->open_count - 1);
    tree_node* document = builder->document;
    /* Cleared so that builder_release frees the stack and leaves the tree to the caller. */
    builder->document = NULL;
    builder_release(builder);
    return document;
}

/* Open elements were linked into the tree when they started, so freeing the document covers them;
   pending declarations belong to no element yet and are freed one by one. */
void builder_release(tree_builder* builder) {
    tree_free(builder->document);
    for (uint32_t i = 0; i < 2 * builder->pending_count; ++i) program_free(builder->pending_namespaces[i]);
    program_free(builder->pending_namespaces);
    program_free(builder->open);
    *builder = (tree_builder){0};
}
