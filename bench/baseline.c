/* The straightforward implementation the benchmark measures against: record.dat read with
   fscanf and written with fprintf in the formats of the record file.
   baseline scan|list|rewrite [ACC_NO]: scan counts the records with ACC_NO; list prints the
   customer list; rewrite adds 1 to the balance of ACC_NO through new.dat, fsynced and renamed. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

struct date {
  int month, day, year;
};
struct record {
  char name[60];
  int acc_no, age;
  char address[60], citizenship_no[15];
  double phone;
  char account_type[10];
  float amount;
  struct date dob, deposit;
};

static int read_record(FILE* in, struct record* r) {
  return fscanf(in, "%d %59s %d/%d/%d %d %59s %14s %lf %9s %f %d/%d/%d", &r->acc_no, r->name,
                &r->dob.month, &r->dob.day, &r->dob.year, &r->age, r->address, r->citizenship_no,
                &r->phone, r->account_type, &r->amount, &r->deposit.month, &r->deposit.day,
                &r->deposit.year) == 14;
}

static void write_record(FILE* out, const struct record* r) {
  fprintf(out, "%d %s %d/%d/%d %d %s %s %lf %s %f %d/%d/%d\n", r->acc_no, r->name, r->dob.month,
          r->dob.day, r->dob.year, r->age, r->address, r->citizenship_no, r->phone, r->account_type,
          r->amount, r->deposit.month, r->deposit.day, r->deposit.year);
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  int wanted = argc > 2 ? atoi(argv[2]) : 0;
  struct record r;
  FILE* in = fopen("record.dat", "r");
  if (in == NULL) return 1;
  if (strcmp(argv[1], "scan") == 0) {
    long found = 0;
    while (read_record(in, &r)) found += r.acc_no == wanted;
    printf("%ld\n", found);
  } else if (strcmp(argv[1], "list") == 0) {
    printf("\nACC. NO.\tNAME\t\t\tADDRESS\t\t\tPHONE\n");
    while (read_record(in, &r)) {
      printf("\n%6d\t %10s\t\t\t%10s\t\t%.0lf", r.acc_no, r.name, r.address, r.phone);
    }
  } else if (strcmp(argv[1], "rewrite") == 0) {
    FILE* out = fopen("new.dat", "w");
    if (out == NULL) return 1;
    while (read_record(in, &r)) {
      if (r.acc_no == wanted) r.amount += 1;
      write_record(out, &r);
    }
    if (fflush(out) != 0 || fsync(fileno(out)) != 0 || fclose(out) != 0) return 1;
    if (rename("new.dat", "record.dat") != 0) return 1;
  } else {
    return 2;
  }
  fclose(in);
  return 0;
}
