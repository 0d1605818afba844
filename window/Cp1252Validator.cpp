/*
 * Answers Acceptable or Invalid, never Intermediate, so a line edit refuses the input at once.
 */
#include "Cp1252Validator.h"

#include "Cp1252.h"

QValidator::State Cp1252Validator::validate(QString& input, int&) const
{
    return cp1252::canHold(input) ? Acceptable : Invalid;
}
