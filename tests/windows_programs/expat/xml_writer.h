/* The state shared by the document generator's files: where the document is
 * written, what it must count, and the entities it has declared. */
#ifndef EXPAT_HOST_XML_WRITER_H
#define EXPAT_HOST_XML_WRITER_H

#include <stdint.h>

#include "buffer_text.h"
#include "program_random.h"
#include "xml_generator.h"

#define ENTITY_MAX 12u

typedef struct xml_writer {
    program_random* random;
    byte_buffer* xml;
    document_counts* counts;
    uint32_t entity_count;
    uint32_t entity_length[ENTITY_MAX]; /* bytes each expands to */
} xml_writer;

/* Character data of about target_bytes, with character and entity
 * references; its expanded length is added to the counts. */
void write_text(xml_writer* writer, uint32_t target_bytes);

/* A quoted attribute value of about target_bytes; returns its length as the
 * parser reports it. */
uint64_t write_attribute_value(xml_writer* writer, uint32_t target_bytes);

/* A comment, processing instruction or CDATA section, counted. */
void write_comment(xml_writer* writer);
void write_instruction(xml_writer* writer);
void write_cdata(xml_writer* writer, uint32_t target_bytes);
void write_markup(xml_writer* writer, uint32_t long_percent);

/* Declares the next internal entity, whose value may use those before it. */
void write_entity_declaration(xml_writer* writer);

/* A name from the vocabulary: elements, attributes' stems. */
const char* pick_element_name(xml_writer* writer);
const char* pick_attribute_stem(xml_writer* writer);

#endif
