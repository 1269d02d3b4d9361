/* Reference: the same five-body simulation in doubles. Usage: reference [STEPS] */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

/* Integrates five mutually attracting bodies with a fixed time step and prints their total energy
   as a scaled integer. The state lives in parallel global arrays indexed by body. main first
   rescales velocities and masses, then cancels the total momentum through body 0, calls advance
   once per step and reads energy at the end. The rescaling has to come first, because the momentum
   sum uses both quantities. */
#define PI 3.141592653589793
#define SOLAR_MASS (4 * PI * PI)
#define DAYS_PER_YEAR 365.24
#define BODIES 5

static double x [BODIES] = { 0, 4.84143144246472090e+00, 8.34336671824457987e+00, 1.28943695621391310e+01, 1.53796971148509165e+01 };
static double y [BODIES] = { 0, -1.16032004402742839e+00, 4.12479856412430479e+00, -1.51111514016986312e+01, -2.59193146099879641e+01 };
static double z [BODIES] = { 0, -1.03622044471123109e-01, -4.03523417114321381e-01, -2.23307578892655734e-01, 1.79258772950371181e-01 };
static double vx [BODIES] = { 0, 1.66007664274403694e-03, -2.76742510726862411e-03, 2.96460137564761618e-03, 2.68067772490389322e-03 };
static double vy [BODIES] = { 0, 7.69901118419740425e-03, 4.99852801234917238e-03, 2.37847173959480950e-03, 1.62824170038242295e-03 };
static double vz [BODIES] = { 0, -6.90460016972063023e-05, 2.30417297573763929e-05, -2.96589568540237556e-05, -9.51592254519715870e-05 };
static double m [BODIES] = { 1, 9.54791938424326609e-04, 2.85885980666130812e-04, 4.36624404335156298e-05, 5.15138902046611451e-05 };

static double
energy (void)
{
	double e = 0.0;
	for (int i = 0; i < BODIES; i++) {
		e += 0.5 * m [i] * (vx [i] * vx [i] + vy [i] * vy [i] + vz [i] * vz [i]);
		/* Starting at i + 1 subtracts the potential of each pair once. */
		for (int j = i + 1; j < BODIES; j++) {
			double dx = x [i] - x [j], dy = y [i] - y [j], dz = z [i] - z [j];
			e -= m [i] * m [j] / sqrt (dx * dx + dy * dy + dz * dz);
		}
	}
	return e;
}

static void
advance (double dt)
{
	for (int i = 0; i < BODIES; i++) {
		for (int j = i + 1; j < BODIES; j++) {
			double dx = x [i] - x [j], dy = y [i] - y [j], dz = z [i] - z [j];
			double d2 = dx * dx + dy * dy + dz * dz;
			/* dx, dy and dz are not normalised, so dividing by the cubed distance yields an
			   inverse-square pull along the pair's direction. */
			double mag = dt / (d2 * sqrt (d2));
			vx [i] -= dx * m [j] * mag;
			vy [i] -= dy * m [j] * mag;
			vz [i] -= dz * m [j] * mag;
			/* The opposite sign, weighted by the other body's mass, keeps the total momentum
			   unchanged. */
			vx [j] += dx * m [i] * mag;
			vy [j] += dy * m [i] * mag;
			vz [j] += dz * m [i] * mag;
		}
	}
	/* Positions move only after all the velocities are updated; moving them inside the pair loop
	   would let later pairs see a mix of old and new positions. */
	for (int i = 0; i < BODIES; i++) {
		x [i] += dt * vx [i];
		y [i] += dt * vy [i];
		z [i] += dt * vz [i];
	}
}

int
main (int argc, char **argv)
{
	int steps = argc > 1 ? atoi (argv [1]) : 1000000;
	for (int i = 0; i < BODIES; i++) {
		vx [i] *= DAYS_PER_YEAR;
		vy [i] *= DAYS_PER_YEAR;
		vz [i] *= DAYS_PER_YEAR;
		m [i] *= SOLAR_MASS;
	}
	double px = 0, py = 0, pz = 0;
	for (int i = 0; i < BODIES; i++) {
		px += vx [i] * m [i];
		py += vy [i] * m [i];
		pz += vz [i] * m [i];
	}
	/* Body 0 has zero velocity until now, so the sums hold the momentum of the other four, and its
	   own mass is exactly SOLAR_MASS. */
	vx [0] = -px / SOLAR_MASS;
	vy [0] = -py / SOLAR_MASS;
	vz [0] = -pz / SOLAR_MASS;
	for (int s = 0; s < steps; s++)
		advance (0.01);
	printf ("checksum %lld\n", (long long) ((energy () + 1.0) * 1e12));
	return 0;
}
