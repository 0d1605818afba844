// zorva-book: the book's maintenance from the command line (check, repair,
// backup, export, import, list, add, set, delete), on the book's own library
// alone.

#include "AddCommand.h"
#include "Book.h"
#include "BookBackup.h"
#include "BookCheck.h"
#include "BookContact.h"
#include "BookExport.h"
#include "BookImport.h"
#include "BookReading.h"
#include "BookRepair.h"
#include "DeleteCommand.h"
#include "EInOutError.h"
#include "Exchange.h"
#include "ImportLimits.h"
#include "ImportProgress.h"
#include "ImportReport.h"
#include "InputFiles.h"
#include "LeftoverNotice.h"
#include "ListCommand.h"
#include "OutputFile.h"
#include "ProgressBar.h"
#include "SetCommand.h"
#include "SinaisAdiados.h"
#include "Textos.h"
#include "ToolMessage.h"
#include "WriterLock.h"

#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#ifndef ZORVA_BOOK_VERSION
#define ZORVA_BOOK_VERSION "0"
#endif

namespace {

constexpr const char* Programa = "zorva-book";
constexpr int Feito = ExitDone;
constexpr int Problemas = ExitProblems;
constexpr int ErroDeUso = 2;

constexpr const char* Ajuda = "Uso: zorva-book COMANDO DIR [OPÇÃO]...\n"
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

struct Opcoes {
    std::string comando;
    std::vector<std::string> operandos;
    int esperaSegundos = 60;
    bool esperaDada = false;
    std::optional<std::string> formato;
    bool windows1252 = false;
    std::optional<VcardVersion> versaoVcard;
    std::optional<std::string> saida;
    bool simulacao = false;
    bool atualiza = false;
    bool todosOsTelefones = false;
    bool silencioso = false;
    bool sim = false; // --yes
};

// A wrong command line: its message.
struct UsoErrado {
    std::string texto;
};

void mensagem(const std::string& texto)
{
    sayOnStderr(texto);
}

// Said once for each file a stopped copy left that a change could not
// remove; the change goes on.
void avisaSobraMantida(const std::string& nome, int erro)
{
    std::string porque = ioErrorText(erro);
    if (erro == ENOENT || erro == ENOTDIR || erro == EBUSY) {
        porque = "ainda está aberto em outro computador (um computador desligado no meio de uma alteração o mantém "
                 "aberto até que o servidor encerre a conexão dele)";
    } else if (erro == ENOTEMPTY || erro == EEXIST) {
        porque = "é uma pasta com arquivos dentro";
    }
    mensagem("não foi possível remover " + nome + ", deixado por uma alteração interrompida: " + porque
        + "; a alteração continua");
}

std::string comBarra(std::string dir)
{
    if (dir.empty() || dir.back() != '/') {
        dir += '/';
    }
    return dir;
}

int numeroDeSegundos(const char* texto)
{
    char* fim = nullptr;
    errno = 0;
    const long valor = std::strtol(texto, &fim, 10);
    if (errno != 0 || fim == texto || *fim != '\0' || valor < 0 || valor > 86400 * 365) {
        throw UsoErrado { "tempo de espera inválido: '" + std::string(texto) + "'" };
    }
    return static_cast<int>(valor);
}

ExportFormat formatoDe(const std::string& texto)
{
    if (texto == "csv") {
        return ExportFormat::Csv;
    }
    if (texto == "vcard") {
        return ExportFormat::Vcard;
    }
    if (texto == "html") {
        return ExportFormat::Html;
    }
    throw UsoErrado { "formato desconhecido: '" + texto + "' (use csv, vcard ou html)" };
}

VcardVersion versaoDe(const std::string& texto)
{
    if (texto == "3.0" || texto == "3") {
        return VcardVersion::V3;
    }
    if (texto == "4.0" || texto == "4") {
        return VcardVersion::V4;
    }
    throw UsoErrado { "versão de vCard desconhecida: '" + texto + "' (use 3.0 ou 4.0)" };
}

// The long options without a letter.
constexpr int OpcaoWindows1252 = 1000;
constexpr int OpcaoVersaoVcard = 1001;
constexpr int OpcaoTodosOsTelefones = 1002;

// Returns nothing after --help or --version, which end the program at once.
std::optional<Opcoes> leOpcoes(int argc, char** argv, int& status)
{
    static const option longas[] = { { "wait", required_argument, nullptr, 'w' },
        { "format", required_argument, nullptr, 'f' }, { "output", required_argument, nullptr, 'o' },
        { "dry-run", no_argument, nullptr, 'n' }, { "help", no_argument, nullptr, 'h' },
        { "version", no_argument, nullptr, 'V' }, { "windows-1252", no_argument, nullptr, OpcaoWindows1252 },
        { "vcard-version", required_argument, nullptr, OpcaoVersaoVcard }, { "update", no_argument, nullptr, 'u' },
        { "all-phones", no_argument, nullptr, OpcaoTodosOsTelefones }, { "quiet", no_argument, nullptr, 'q' },
        { "yes", no_argument, nullptr, 'y' }, { nullptr, 0, nullptr, 0 } };
    Opcoes opcoes;
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, ":w:f:o:nuqyhV", longas, nullptr)) != -1) {
        switch (c) {
        case 'w':
            opcoes.esperaSegundos = numeroDeSegundos(optarg);
            opcoes.esperaDada = true;
            break;
        case 'f':
            opcoes.formato = optarg;
            break;
        case 'o':
            opcoes.saida = optarg;
            break;
        case OpcaoWindows1252:
            opcoes.windows1252 = true;
            break;
        case OpcaoVersaoVcard:
            opcoes.versaoVcard = versaoDe(optarg);
            break;
        case 'n':
            opcoes.simulacao = true;
            break;
        case 'u':
            opcoes.atualiza = true;
            break;
        case OpcaoTodosOsTelefones:
            opcoes.todosOsTelefones = true;
            break;
        case 'q':
            opcoes.silencioso = true;
            break;
        case 'y':
            opcoes.sim = true;
            break;
        case 'h':
            std::fputs(Ajuda, stdout);
            status = Feito;
            return std::nullopt;
        case 'V':
            std::printf("zorva-book %s\n", ZORVA_BOOK_VERSION);
            status = Feito;
            return std::nullopt;
        case ':':
            throw UsoErrado { "a opção '" + std::string(argv[optind - 1]) + "' precisa de um valor" };
        default:
            throw UsoErrado { "opção inválida: '" + std::string(argv[optind - 1]) + "'" };
        }
    }
    if (optind >= argc) {
        throw UsoErrado { "falta o comando" };
    }
    opcoes.comando = argv[optind++];
    opcoes.operandos.assign(argv + optind, argv + argc);
    return opcoes;
}

void exigeOperandos(const Opcoes& o, std::size_t minimo, std::size_t maximo, const char* quais)
{
    if (o.operandos.size() < minimo || o.operandos.size() > maximo) {
        throw UsoErrado { o.comando + " espera " + quais };
    }
}

void recusaOpcoes(const Opcoes& o, bool espera, bool exportacao, bool simulacao)
{
    if ((!espera && o.esperaDada) || (!exportacao && (o.formato || o.saida || o.windows1252 || o.versaoVcard))
        || (!simulacao && o.simulacao) || o.sim) {
        throw UsoErrado { "opção que não serve ao comando " + o.comando };
    }
}

// A directory that is there; the book's files are looked at by each command.
std::optional<std::string> diretorioDaAgenda(const std::string& dir)
{
    struct stat info { };
    if (::stat(dir.c_str(), &info) < 0 || !S_ISDIR(info.st_mode)) {
        mensagem(dir + ": não é um diretório");
        return std::nullopt;
    }
    return comBarra(dir);
}

// How the tool waits for another copy's writer lock: it says so on standard
// error and gives up once the time given is over. It never releases a lock
// itself (the lock breaks only one whose holder is proven gone or that has
// not changed for a long time).
class EsperaNoTerminal : public LockWaiter {
public:
    explicit EsperaNoTerminal(int segundos)
        : segundos_(segundos)
    {
    }

    void waitingBegins() override { }
    void waitingEnds() override { }
    // Called only between two tries: a lock left by a copy that is gone is
    // broken at once, without a pause, and without this message.
    void letEventsRun() override
    {
        if (!avisou_) {
            avisou_ = true;
            mensagem("a agenda está sendo alterada por outra cópia do programa; esperando até "
                + std::to_string(segundos_) + " segundos...");
        }
    }
    // Ctrl+C, SIGTERM or SIGHUP while waiting: nothing is begun.
    bool shouldGiveUp() override { return SinaisAdiados::chegou(); }
    LockAnswer askWhetherToRelease(const LockHolderReport& dono) override
    {
        mensagem(descreveDono(dono) + "; desisto depois de " + std::to_string(segundos_) + " segundos de espera");
        return LockAnswer::GiveUp;
    }

private:
    int segundos_;
    bool avisou_ = false;
};

std::unique_ptr<WriterLock> tomaTrava(const std::string& dir, int segundos)
{
    EsperaNoTerminal espera(segundos);
    LockTiming tempos;
    tempos.askAfter = std::chrono::seconds(segundos);
    return WriterLock::acquire(dir, espera, tempos);
}

ProgressReport relata(ProgressBar& barra)
{
    return [&barra](std::int64_t feito, std::int64_t total) {
        barra.update(static_cast<std::size_t>(std::max<std::int64_t>(feito, 0)),
            static_cast<std::size_t>(std::max<std::int64_t>(total, 0)));
    };
}

bool listaFalhas(const BookCheckResult& resultado)
{
    for (const BookFault& falha : resultado.faults) {
        std::printf("%s\n", descreveFalha(falha).c_str());
    }
    return resultado.sound();
}

int verifica(const Opcoes& o)
{
    exigeOperandos(o, 1, 1, "DIR");
    recusaOpcoes(o, false, false, false);
    const auto dir = diretorioDaAgenda(o.operandos[0]);
    if (!dir) {
        return Problemas;
    }
    BookCheckResult resultado;
    {
        ProgressBar barra("Verificando", 0);
        resultado = checkBookStructure(*dir, relata(barra));
    }
    listaFalhas(resultado);
    std::printf("%lld entradas, %lld registros livres, %lld registros; %zu falhas\n",
        static_cast<long long>(resultado.indexEntries), static_cast<long long>(resultado.freeEntries),
        static_cast<long long>(resultado.slots), resultado.faults.size());
    return resultado.sound() ? Feito : Problemas;
}

int desistiu()
{
    mensagem("nada foi feito");
    return Problemas;
}

int repara(const Opcoes& o)
{
    exigeOperandos(o, 1, 1, "DIR");
    recusaOpcoes(o, true, false, false);
    const auto dir = diretorioDaAgenda(o.operandos[0]);
    if (!dir) {
        return Problemas;
    }
    RepairResult resultado;
    {
        SinaisAdiados sinais; // until the lock is released
        auto trava = tomaTrava(*dir, o.esperaSegundos);
        if (!trava) {
            return desistiu();
        }
        ProgressBar barra("Reparando", 0);
        resultado = repairBook(*dir, *trava, relata(barra));
    }
    if (resultado.dataFileMissing) {
        mensagem("o arquivo de dados ZORVA.MDF não existe, mas o índice ou a lista de registros livres tem "
                 "entradas: sem ele não há o que reparar; nada foi mudado");
        return Problemas;
    }
    if (!resultado.backup.empty()) {
        std::printf("cópia dos arquivos antes do reparo: %s\n", resultado.backup.c_str());
    }
    for (const RepairChange& mudanca : resultado.changes) {
        std::printf("%s\n", descreveMudanca(mudanca).c_str());
    }
    if (resultado.changes.empty()) {
        std::printf("nada a reparar\n");
    }
    for (const BookFault& falha : resultado.left) {
        std::printf("não reparado (nenhum registro é apagado): %s\n", descreveFalha(falha).c_str());
    }
    const BookCheckResult depois = checkBookStructure(*dir);
    if (!depois.sound() && resultado.left.size() != depois.faults.size()) {
        std::printf("falhas depois do reparo:\n");
        listaFalhas(depois);
    }
    return depois.sound() ? Feito : Problemas;
}

int copia(const Opcoes& o)
{
    exigeOperandos(o, 2, 2, "DIR DEST");
    recusaOpcoes(o, true, false, false);
    const auto dir = diretorioDaAgenda(o.operandos[0]);
    if (!dir) {
        return Problemas;
    }
    const std::string destino = comBarra(o.operandos[1]);
    struct stat info { };
    if (::lstat(o.operandos[1].c_str(), &info) == 0) {
        mensagem(o.operandos[1] + ": já existe; a cópia vai para um diretório novo");
        return Problemas;
    }
    BackupResult resultado;
    {
        SinaisAdiados sinais; // until the lock is released
        auto trava = tomaTrava(*dir, o.esperaSegundos);
        if (!trava) {
            return desistiu();
        }
        ProgressBar barra("Copiando", 0);
        try {
            resultado = backupBook(*dir, *trava, destino, relata(barra));
        } catch (const EInOutError& erro) {
            mensagem(o.operandos[1] + ": não foi possível copiar: " + erro.what() + "; nenhuma cópia foi deixada");
            return Problemas;
        }
    }
    for (const std::string& ausente : resultado.missing) {
        mensagem("a agenda não tem o arquivo " + ausente);
    }
    std::printf("agenda copiada para %s (%lld bytes)\n", resultado.destination.c_str(),
        static_cast<long long>(resultado.bytes));
    const BookCheckResult copiaVerificada = checkBookStructure(destino);
    if (!copiaVerificada.sound()) {
        std::printf("a cópia tem as falhas da agenda:\n");
        listaFalhas(copiaVerificada);
        return Problemas;
    }
    return Feito;
}

int exporta(const Opcoes& o)
{
    exigeOperandos(o, 1, 1, "DIR");
    recusaOpcoes(o, false, true, false);
    if (!o.formato) {
        throw UsoErrado { "export precisa de --format csv, vcard ou html" };
    }
    const ExportFormat formatoPedido = formatoDe(*o.formato);
    if (o.windows1252 && formatoPedido != ExportFormat::Csv) {
        throw UsoErrado { "--windows-1252 serve só a --format csv" };
    }
    if (o.versaoVcard && formatoPedido != ExportFormat::Vcard) {
        throw UsoErrado { "--vcard-version serve só a --format vcard" };
    }
    const auto dir = diretorioDaAgenda(o.operandos[0]);
    if (!dir) {
        return Problemas;
    }
    std::optional<OutputTarget> destino;
    if (o.saida && *o.saida != "-") {
        try {
            destino = outputTarget(*o.saida);
        } catch (const EInOutError& erro) {
            mensagem(*o.saida + ": não foi possível gravar: " + erro.what() + "; nada foi gravado");
            return Problemas;
        }
        if (destino->way == OutputWay::Refused) {
            mensagem(*o.saida + ": " + destino->refusal + "; nada foi gravado");
            return Problemas;
        }
    }
    const auto agenda = readWholeBook(*dir);
    if (!agenda) {
        return Problemas;
    }
    ExportOptions formato;
    formato.format = formatoPedido;
    formato.windows1252 = o.windows1252;
    formato.vcardVersion = o.versaoVcard.value_or(VcardVersion::V3);
    formato.page = htmlPageFor(*dir);
    const std::string bytes = exportedBytes(agenda->entries, formato);
    if (destino) {
        try {
            writeOutput(*destino, bytes);
        } catch (const EInOutError& erro) {
            mensagem(*o.saida + ": não foi possível gravar: " + erro.what()
                + (destino->way == OutputWay::WholeFile ? "; nada foi gravado"
                                                        : "; a saída pode ter ficado incompleta"));
            return Problemas;
        }
    } else {
        std::fwrite(bytes.data(), 1, bytes.size(), stdout);
        if (std::fflush(stdout) != 0) {
            mensagem(std::string("não foi possível escrever a saída: ") + std::strerror(errno));
            return Problemas;
        }
    }
    return noneLeftOut(*agenda) ? Feito : Problemas;
}

// Every file read and taken apart before the lock is taken; a file that
// cannot be read or is not contacts stops the import before the book is
// touched.
std::optional<ImportFiles> leArquivos(
    const std::vector<std::string>& caminhos, const ReadOptions& leitura, ImportProgress& progresso)
{
    ImportFiles arquivos;
    std::size_t lidos = 0;
    for (std::size_t i = 0; i < caminhos.size(); ++i) {
        const std::string& caminho = caminhos[i];
        const bool limiteDoArquivo = importLimits::MaxImportBytes - lidos >= importLimits::MaxFileBytes;
        const std::size_t limite = limiteDoArquivo ? importLimits::MaxFileBytes : importLimits::MaxImportBytes - lidos;
        const std::string textoDoLimite = limiteDoArquivo
            ? std::to_string(importLimits::MaxFileBytes >> 20) + " MiB, o máximo que a importação lê de um arquivo"
            : std::to_string(importLimits::MaxImportBytes >> 20)
                + " MiB com os arquivos antes dele, o máximo que a importação lê de uma vez";
        const ProgressReport arquivosLidos = progresso.files();
        const auto parte = [&](std::int64_t feito, std::int64_t total, std::int64_t lido) {
            const auto n = static_cast<std::int64_t>(caminhos.size());
            arquivosLidos(static_cast<std::int64_t>(i) * 1000 + (total > 0 ? lido * feito / total : 0), n * 1000);
        };
        std::string bytes;
        const std::optional<std::string> erro = readInputFile(caminho, limite, textoDoLimite, bytes,
            [&](std::int64_t feito, std::int64_t total) { parte(feito, total, 200); });
        const std::string nome = shownFileName(caminho);
        if (erro) {
            mensagem(nome + ": " + *erro + "; nada foi incluído");
            return std::nullopt;
        }
        lidos += bytes.size();
        if (const auto naoSaoContatos = readImportFile(nome, bytes, arquivos, leitura)) {
            mensagem(nome + ": " + *naoSaoContatos + "; nada foi incluído");
            return std::nullopt;
        }
        parte(1, 1, 1000);
        if (arquivos.batch.size() + arquivos.refused.size() > importLimits::MaxContacts) {
            mensagem(nome + ": os arquivos têm mais de " + std::to_string(importLimits::MaxContacts)
                + " contatos, o que a importação lê de uma vez: divida-os; nada foi incluído");
            return std::nullopt;
        }
    }
    return arquivos;
}

// The entries of the book, in its order, read as export reads them; none
// where there is no book yet (the import would make it); nothing, after
// saying so, when the book changed at every read.
std::optional<std::vector<BookContact>> entradasDaAgenda(const std::string& dir)
{
    struct stat info { };
    if (::stat((dir + Book::IndexFileName).c_str(), &info) < 0 && errno == ENOENT
        && ::stat((dir + Book::DataFileName).c_str(), &info) < 0 && errno == ENOENT) {
        return std::vector<BookContact> {};
    }
    auto agenda = readWholeBook(dir);
    if (!agenda) {
        return std::nullopt;
    }
    return std::move(agenda->entries);
}

int importa(const Opcoes& o)
{
    if (o.operandos.size() < 2) {
        throw UsoErrado { "import espera DIR ARQUIVO..." };
    }
    recusaOpcoes(o, true, false, true);
    const std::vector<std::string> caminhos(o.operandos.begin() + 1, o.operandos.end());
    if (std::count(caminhos.begin(), caminhos.end(), "-") > 1) {
        throw UsoErrado { "- (a entrada padrão) só pode ser lida uma vez" };
    }
    const auto dir = diretorioDaAgenda(o.operandos[0]);
    if (!dir) {
        return Problemas;
    }
    const ImportOptions opcoesDaAgenda { .updatePhones = o.atualiza };
    std::optional<ImportFiles> arquivos;
    ImportResult resultado;
    if (o.simulacao) {
        {
            ProgressBar barra("Lendo", 0);
            ImportProgress progresso(barra);
            arquivos = leArquivos(caminhos, { .allPhones = o.todosOsTelefones }, progresso);
        }
        const auto entradas = arquivos ? entradasDaAgenda(*dir) : std::nullopt;
        if (!entradas) {
            return Problemas;
        }
        resultado = planImport(*entradas, arquivos->batch, opcoesDaAgenda);
    } else {
        // One bar from the first byte read to the index written; between
        // the two it leaves the line to a wait for the lock.
        ProgressBar barra("Incluindo", 0);
        ImportProgress progresso(barra);
        arquivos = leArquivos(caminhos, { .allPhones = o.todosOsTelefones }, progresso);
        if (!arquivos) {
            return Problemas;
        }
        barra.clear();
        SinaisAdiados sinais; // until the lock is released
        auto trava = tomaTrava(*dir, o.esperaSegundos);
        if (!trava) {
            return desistiu();
        }
        resultado = importContacts(*dir, *trava, arquivos->batch, progresso.book(), opcoesDaAgenda);
    }
    for (const std::string& linha :
        importReport(*arquivos, resultado, { .dryRun = o.simulacao, .quiet = o.silencioso, .updating = o.atualiza })) {
        std::printf("%s\n", linha.c_str());
    }
    return arquivos->refused.empty() ? Feito : Problemas;
}

int lista(const Opcoes& o)
{
    if (o.operandos.empty()) {
        throw UsoErrado { "list espera DIR [TEXTO]" };
    }
    if (o.saida || o.windows1252 || o.versaoVcard || o.simulacao || o.esperaDada || o.sim) {
        throw UsoErrado { "opção que não serve ao comando list" };
    }
    ListRequest pedido;
    if (o.formato && *o.formato == "csv") {
        pedido.format = ListFormat::Csv;
    } else if (o.formato && *o.formato == "tsv") {
        pedido.format = ListFormat::Tsv;
    } else if (o.formato) {
        throw UsoErrado { "formato desconhecido para list: '" + *o.formato + "' (use csv ou tsv)" };
    }
    const auto dir = diretorioDaAgenda(o.operandos[0]);
    if (!dir) {
        return Problemas;
    }
    pedido.directory = *dir;
    pedido.words.assign(o.operandos.begin() + 1, o.operandos.end());
    return listEntries(pedido);
}

// add, set and delete: one change of one entry.
int alteraRegistro(const Opcoes& o)
{
    const bool exclusao = o.comando == "delete";
    exigeOperandos(o, exclusao ? 2 : 3, exclusao ? 2 : 3, exclusao ? "DIR NOME" : "DIR NOME TELEFONE");
    if (o.formato || o.saida || o.windows1252 || o.versaoVcard || o.simulacao || (o.sim && !exclusao)) {
        throw UsoErrado { "opção que não serve ao comando " + o.comando };
    }
    const auto dir = diretorioDaAgenda(o.operandos[0]);
    if (!dir) {
        return Problemas;
    }
    // Made only when the lock is asked for: delete's question before it
    // still ends at Ctrl+C.
    std::optional<SinaisAdiados> sinais;
    EntryRequest pedido;
    pedido.directory = *dir;
    pedido.name = o.operandos[1];
    pedido.phone = exclusao ? std::string() : o.operandos[2];
    pedido.confirmed = o.sim;
    pedido.takeLock = [&] {
        sinais.emplace(); // until the lock is released
        return tomaTrava(*dir, o.esperaSegundos);
    };
    if (o.comando == "add") {
        return addEntry(pedido);
    }
    return exclusao ? deleteEntry(pedido, std::cin) : setEntryPhone(pedido);
}

int executa(const Opcoes& o)
{
    if (o.comando != "import" && (o.atualiza || o.todosOsTelefones || o.silencioso)) {
        throw UsoErrado { "opção que não serve ao comando " + o.comando };
    }
    if (o.comando == "check")
        return verifica(o);
    if (o.comando == "repair")
        return repara(o);
    if (o.comando == "backup")
        return copia(o);
    if (o.comando == "export")
        return exporta(o);
    if (o.comando == "import")
        return importa(o);
    if (o.comando == "list")
        return lista(o);
    if (o.comando == "add" || o.comando == "set" || o.comando == "delete")
        return alteraRegistro(o);
    throw UsoErrado { "comando desconhecido: '" + o.comando + "'" };
}

} // namespace

int main(int argc, char** argv)
{
    listenForLeftoversKept(avisaSobraMantida);
    try {
        int status = Feito;
        const auto opcoes = leOpcoes(argc, argv, status);
        return opcoes ? executa(*opcoes) : status;
    } catch (const UsoErrado& erro) {
        mensagem(erro.texto);
        std::fprintf(stderr, "Tente '%s --help' para mais informações.\n", Programa);
        return ErroDeUso;
    } catch (const EInOutError& erro) {
        mensagem(descreveErro(erro));
        return Problemas;
    } catch (const std::bad_alloc&) {
        mensagem("Out of memory");
        return Problemas;
    }
}
