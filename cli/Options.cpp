/*
 * Turns the command line into an Options value and holds checks that commands make on it.
 * parseOptions reads the options, then takes the first remaining argument as the command and the
 * rest as operands; it does not check whether they suit that command. A command does so itself,
 * with requireOperands and refuseOptions to help. Misuse is raised as WrongUsage, while -h and -V
 * print their text and end the parsing with a status.
 */
#include "Options.h"

#include "ToolMessage.h"

#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#ifndef ZORVA_BOOK_VERSION
#define ZORVA_BOOK_VERSION "0"
#endif

namespace {

// Written by hand beside the table and the letters in parseOptions: an option added or changed
// there must be changed here too.
constexpr const char* Usage = "Uso: zorva-book COMANDO DIR [OPÇÃO]...\n"
                              "Cuida da agenda telefônica guardada no diretório DIR.\n"
                              "\n"
                              "Comandos:\n"
                              "  check DIR                  lista as falhas da estrutura da agenda (só lê)\n"
                              "  repair DIR                 corrige o que se pode corrigir sem perder nenhum\n"
                              "                             registro, depois de copiar os arquivos para\n"
                              "                             DIR/ZORVA-backup-AAAAMMDD-HHMMSS/\n"
                              "  backup DIR DEST            copia a agenda para o diretório novo DEST\n"
                              "  export DIR --format FORMATO [--output ARQUIVO]\n"
                              "                             escreve todos os registros, na ordem da agenda\n"
                              "  import DIR ARQUIVO...      inclui os contatos dos arquivos (CSV, texto\n"
                              "                             separado por tabulações ou vCard, conforme o\n"
                              "                             conteúdo; - é a entrada padrão) de uma só vez\n"
                              "  list DIR [TEXTO]           mostra os registros, na ordem da agenda, ou os que\n"
                              "                             têm no nome cada palavra de TEXTO (sem contar\n"
                              "                             maiúsculas nem acentos)\n"
                              "  add DIR NOME TELEFONE      inclui um registro, como o botão Adiciona\n"
                              "  set DIR NOME TELEFONE      muda o telefone do registro de nome igual a NOME\n"
                              "  delete DIR NOME            exclui o registro de nome igual a NOME, depois de\n"
                              "                             perguntar\n"
                              "\n"
                              "Opções:\n"
                              "  -w, --wait=SEGUNDOS   quanto esperar por outra cópia que altera a agenda\n"
                              "                        (repair, backup, import, add, set, delete; 60 se\n"
                              "                        não for dado)\n"
                              "  -f, --format=FORMATO  csv, vcard ou html, uma página para imprimir (export);\n"
                              "                        csv ou tsv (list)\n"
                              "      --windows-1252    CSV em Windows-1252 separado por ponto e vírgula,\n"
                              "                        como as planilhas em português o abrem (export)\n"
                              "      --vcard-version=VERSÃO  3.0 (se não for dado) ou 4.0 (export)\n"
                              "  -o, --output=ARQUIVO  onde escrever, por inteiro ou nada (export; a saída\n"
                              "                        padrão se não for dado)\n"
                              "  -n, --dry-run         diz o que seria incluído, sem mudar a agenda (import)\n"
                              "  -u, --update          troca o telefone de quem já está na agenda com outro\n"
                              "                        (import)\n"
                              "      --all-phones      guarda todos os telefones de um contato, juntos no\n"
                              "                        telefone: \"cel 1111 / trab 2222\" (import)\n"
                              "  -q, --quiet           mostra só as recusas e a contagem (import)\n"
                              "  -y, --yes             exclui sem perguntar (delete)\n"
                              "  -h, --help            mostra esta ajuda e sai\n"
                              "  -V, --version         mostra a versão e sai\n"
                              "\n"
                              "Saída: 0 feito; 1 falhas encontradas, contatos recusados ou erro ao ler ou\n"
                              "gravar; 2 uso errado.\n";

// strtol alone would take "12x" as 12, so end must have reached the final zero byte; end == text
// catches a text with no digits, and errno an overflow. The most accepted is 86400 * 365 =
// 31536000, a year in seconds, which fits an int. Zero is accepted.
int seconds(const char* text)
{
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < 0 || value > 86400 * 365) {
        throw WrongUsage { "tempo de espera inválido: '" + std::string(text) + "'" };
    }
    return static_cast<int>(value);
}

// The short forms "3" and "4" are taken as well; anything else, such as "2.1", is refused rather
// than replaced by the default.
VcardVersion vcardVersionOf(const std::string& text)
{
    if (text == "3.0" || text == "3") {
        return VcardVersion::V3;
    }
    if (text == "4.0" || text == "4") {
        return VcardVersion::V4;
    }
    throw WrongUsage { "versão de vCard desconhecida: '" + text + "' (use 3.0 ou 4.0)" };
}

// The long options without a letter.
constexpr int OptionWindows1252 = 1000;
// These values lie above those of the option letters, so they cannot meet one in the switch; each
// must also differ from the others.
constexpr int OptionVcardVersion = 1001;
constexpr int OptionAllPhones = 1002;

} // namespace

// Returns nothing when -h or -V has already answered, with status set to the exit status;
// otherwise status is left untouched. Options are handled in the order given, so a bad value
// before -h raises WrongUsage, and one after it is not looked at. A repeated option keeps its last
// value.
std::optional<Options> parseOptions(int argc, char** argv, int& status)
{
    // The fourth field is what getopt_long returns, so long and short forms reach the same case.
    // The row of zeros marks the end and must stay last.
    static const option longOptions[] = { { "wait", required_argument, nullptr, 'w' },
        { "format", required_argument, nullptr, 'f' }, { "output", required_argument, nullptr, 'o' },
        { "dry-run", no_argument, nullptr, 'n' }, { "help", no_argument, nullptr, 'h' },
        { "version", no_argument, nullptr, 'V' }, { "windows-1252", no_argument, nullptr, OptionWindows1252 },
        { "vcard-version", required_argument, nullptr, OptionVcardVersion }, { "update", no_argument, nullptr, 'u' },
        { "all-phones", no_argument, nullptr, OptionAllPhones }, { "quiet", no_argument, nullptr, 'q' },
        { "yes", no_argument, nullptr, 'y' }, { nullptr, 0, nullptr, 0 } };
    Options options;
    opterr = 0;
    int c;
    // The leading colon makes a missing value come back as ':' instead of '?', so the two mistakes
    // get different messages. A colon after a letter means that it takes a value.
    while ((c = getopt_long(argc, argv, ":w:f:o:nuqyhV", longOptions, nullptr)) != -1) {
        switch (c) {
        case 'w':
            options.waitSeconds = seconds(optarg);
            // The number of seconds cannot tell whether -w was given or the default stands;
            // refuseOptions needs this flag.
            options.waitGiven = true;
            break;
        case 'f':
            // Kept as text because the valid formats depend on the command: export and list
            // differ.
            options.format = optarg;
            break;
        case 'o':
            options.output = optarg;
            break;
        case OptionWindows1252:
            options.windows1252 = true;
            break;
        case OptionVcardVersion:
            options.vcardVersion = vcardVersionOf(optarg);
            break;
        case 'n':
            options.dryRun = true;
            break;
        case 'u':
            options.update = true;
            break;
        case OptionAllPhones:
            options.allPhones = true;
            break;
        case 'q':
            options.quiet = true;
            break;
        case 'y':
            options.yes = true;
            break;
        case 'h':
            std::fputs(Usage, stdout);
            status = ExitDone;
            return std::nullopt;
        case 'V':
            std::printf("zorva-book %s\n", ZORVA_BOOK_VERSION);
            status = ExitDone;
            return std::nullopt;
        case ':':
            throw WrongUsage { "a opção '" + std::string(argv[optind - 1]) + "' precisa de um valor" };
        default:
            throw WrongUsage { "opção inválida: '" + std::string(argv[optind - 1]) + "'" };
        }
    }
    if (optind >= argc) {
        throw WrongUsage { "falta o comando" };
    }
    options.command = argv[optind++];
    options.operands.assign(argv + optind, argv + argc);
    return options;
}

// Both bounds are included; equal ones ask for an exact number, as export does with 1, 1.
void requireOperands(const Options& o, std::size_t fewest, std::size_t most, const char* which)
{
    if (o.operands.size() < fewest || o.operands.size() > most) {
        throw WrongUsage { o.command + " espera " + which };
    }
}

// The flags say which groups of options the command accepts: export passes false, true, false and
// import true, false, true. A --format given to import is thus refused. --yes is refused whatever
// the flags, so a command that takes it cannot use this check as it is.
void refuseOptions(const Options& o, bool waits, bool exports, bool dryRun)
{
    if ((!waits && o.waitGiven) || (!exports && (o.format || o.output || o.windows1252 || o.vcardVersion))
        || (!dryRun && o.dryRun) || o.yes) {
        throw WrongUsage { "opção que não serve ao comando " + o.command };
    }
}
