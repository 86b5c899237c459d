// Domain descriptions: the "dom"/"domain" statements at the start of a
// description file, each creating one attribute with its type, values or
// range, direction and weight. Errors are reported through the scanner;
// after a faulty statement parsing resumes behind the next ";".
#include <cerrno>
#include <cmath>

#include "modelkit/attset.h"
#include "modelkit/parsing.h"

namespace {


const char* const DOMAIN_WORDS[] = {"dom", "domain", nullptr};
const char* const INTEGER_WORDS[] = {"ZZ", "Z", "int", "integer", nullptr};
const char* const REAL_WORDS[] = {"IR", "R", "real", "float", nullptr};

// "(", the attribute name, ")": creates the attribute and adds it to the set.
int parse_name(AttributeSet* set, Scanner* scn, Attribute** created)
{
    int r = scn_expect_next(scn, '(');
    if (r >= 0) r = scn_advance(scn);
    if (r >= 0) r = scn_expect_word(scn, DOM_ATT_EXPECTED);
    if (r < 0) return r;
    Attribute* att = attribute_create(scn->text, ATT_NOMINAL);
    if (!att) return scn_error(scn, ERR_NO_MEMORY);
    r = attset_add(set, att);
    if (r != 0) {
        attribute_delete(att);
        if (r > 0) return scn_report(scn, DOM_DUPLICATE_ATTRIBUTE);
        return scn_error(scn, ERR_NO_MEMORY);
    }
    *created = att;
    return scn_expect_next(scn, ')');
}

// The values of a nominal domain after "{", up to and including "}".
int parse_values(Attribute* att, Scanner* scn)
{
    int r = scn_advance(scn);
    if (r < 0 || scn->token == '}') return (r < 0) ? r : 0;
    for (;;) {
        if ((r = scn_expect_word(scn, DOM_VALUE_EXPECTED)) < 0) return r;
        r = attribute_add_value(att, scn->text, 0);
        if (r == -1) return scn_error(scn, ERR_NO_MEMORY);
        if (r != 0) return scn_report(scn, DOM_DUPLICATE_VALUE);
        if ((r = scn_advance(scn)) < 0) return r;
        if (scn->token == '}') return 0;
        if (scn->token != ',') return scn_error(scn, SCN_CHAR_EXPECTED, '}');
        if ((r = scn_advance(scn)) < 0) return r;
    }
}

// One bound of a numeric range: a number that widens the attribute's range.
int parse_bound(Attribute* att, Scanner* scn)
{
    int r = scn_advance(scn);
    if (r >= 0) r = scn_expect_number(scn);
    if (r < 0) return r;
    if (attribute_add_value(att, scn->text, 0) != 0) return scn_error(scn, SCN_INVALID_NUMBER);
    return 0;
}

// The optional range "[ lo , hi ]" after a numeric type keyword; on return
// the current token is the one after the domain.
int parse_range(Attribute* att, Scanner* scn)
{
    int r = scn_advance(scn);
    if (r < 0 || scn->token != '[') return (r < 0) ? r : 0;
    r = parse_bound(att, scn);
    if (r >= 0) r = scn_expect_next(scn, ',');
    if (r >= 0) r = parse_bound(att, scn);
    if (r >= 0) r = scn_expect_next(scn, ']');
    if (r >= 0) r = scn_advance(scn);
    return (r < 0) ? r : 0;
}

// "=" and the domain; on return the current token is the one after it.
int parse_domain(Attribute* att, Scanner* scn, int types)
{
    int r = scn_expect_next(scn, '=');
    if (r >= 0) r = scn_advance(scn);
    if (r < 0) return r;
    int type;
    if (scn->token == '{') type = ATT_NOMINAL;
    else if (scn_is_any_keyword(scn, INTEGER_WORDS)) type = ATT_INTEGER;
    else if (scn_is_any_keyword(scn, REAL_WORDS)) type = ATT_REAL;
    else return scn_report(scn, DOM_INVALID_DOMAIN);
    if (!(type & types)) return scn_report(scn, DOM_INVALID_DOMAIN);
    attribute_set_type(att, type);
    if (type != ATT_NOMINAL) return parse_range(att, scn);
    r = parse_values(att, scn);
    if (r >= 0) r = scn_advance(scn);
    return (r < 0) ? r : 0;
}

// The optional ": direction" and ", weight" before the closing ";".
int parse_options(Attribute* att, Scanner* scn)
{
    int r;
    if (scn->token == ':') {
        if ((r = scn_advance(scn)) < 0) return r;
        static const struct { const char* word; int dir; } dirs[] = {
            {"none", DIR_NONE}, {"id", DIR_ID}, {"in", DIR_IN}, {"out", DIR_OUT}};
        int dir = -1;
        for (const auto& d : dirs)
            if (scn_is_keyword(scn, d.word)) dir = d.dir;
        if (dir < 0) return scn_error(scn, SCN_STRING_EXPECTED, "in");
        att->dir = dir;
        if ((r = scn_advance(scn)) < 0) return r;
    }
    if (scn->token == ',') {
        r = scn_advance(scn);
        if (r >= 0) r = scn_expect_number(scn);
        if (r < 0) return r;
        double weight = parse_count(scn->text);
        if (errno != 0) return scn_error(scn, SCN_INVALID_NUMBER);
        att->weight = weight;
        if ((r = scn_advance(scn)) < 0) return r;
    }
    if (scn->token != ';') return scn_error(scn, SCN_CHAR_EXPECTED, ';');
    return 0;
}

void clear_instance(Attribute* att)
{
    if (att->type == ATT_INTEGER) att->inst.i = NULL_INTEGER;
    else if (att->type == ATT_REAL) att->inst.f = NULL_REAL;
    else att->inst.n = NULL_NOMINAL;
}

// One statement from its keyword to its ";". The attribute's instance is
// left null: parsing its values must not make one of them current.
int parse_statement(AttributeSet* set, Scanner* scn, int types)
{
    Attribute* att = nullptr;
    int r = parse_name(set, scn, &att);
    if (r == 0) r = parse_domain(att, scn, types);
    if (r == 0) r = parse_options(att, scn);
    if (att) clear_instance(att);
    return r;
}

} // namespace

int parse_domains(AttributeSet* set, Scanner* scn, int types)
{
    while (scn_is_any_keyword(scn, DOMAIN_WORDS)) {
        int r = parse_statement(set, scn, types);
        if (r >= 0) r = scn_advance(scn);
        if (r < 0) return r;
    }
    return 0;
}

int attset_parse(AttributeSet* set, Scanner* scn, int types, int require)
{
    const int before = attset_count(set);
    if (scn_first(scn) < 0) return scn_error(scn, scn->token);
    bool failed = false;
    int r = parse_domains(set, scn, types);
    while (r != 0) {
        failed = true;
        if (r == ERR_NO_MEMORY || r == ERR_READ) break;
        int t = scn_recover(scn, ';', 0, 0, 0);
        if (t < 0) {
            // A token that cannot be read while skipping is reported too;
            // skipping then goes on unless the input itself failed.
            r = scn_error(scn, t);
            continue;
        }
        r = parse_domains(set, scn, types);
    }
    if (failed) return -1;
    if (require && attset_count(set) <= before) {
        scn_error(scn, SCN_STRING_EXPECTED, "dom");
        return -1;
    }
    return 0;
}
