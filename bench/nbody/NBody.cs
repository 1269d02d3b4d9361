// The five-body planetary simulation in doubles: STEPS advances of the leapfrog integrator.
// Usage: NBody.exe [STEPS]; prints the checksum the reference prints (the final energy, scaled).
using System;

public static class NBodyBench
{
    const double Pi = 3.141592653589793;
    const double SolarMass = 4 * Pi * Pi;
    const double DaysPerYear = 365.24;
    const int Bodies = 5;

    static int Number(string s)
    {
        int n = 0;
        for (int i = 0; i < s.Length; i++)
            n = n * 10 + (s[i] - '0');
        return n;
    }

    static double Energy(double[] x, double[] y, double[] z, double[] vx, double[] vy, double[] vz, double[] m)
    {
        double e = 0.0;
        for (int i = 0; i < Bodies; i++) {
            e += 0.5 * m[i] * (vx[i] * vx[i] + vy[i] * vy[i] + vz[i] * vz[i]);
            for (int j = i + 1; j < Bodies; j++) {
                double dx = x[i] - x[j], dy = y[i] - y[j], dz = z[i] - z[j];
                e -= m[i] * m[j] / Math.Sqrt(dx * dx + dy * dy + dz * dz);
            }
        }
        return e;
    }

    static void Advance(double[] x, double[] y, double[] z, double[] vx, double[] vy, double[] vz, double[] m, double dt)
    {
        for (int i = 0; i < Bodies; i++) {
            for (int j = i + 1; j < Bodies; j++) {
                double dx = x[i] - x[j], dy = y[i] - y[j], dz = z[i] - z[j];
                double d2 = dx * dx + dy * dy + dz * dz;
                double mag = dt / (d2 * Math.Sqrt(d2));
                vx[i] -= dx * m[j] * mag;
                vy[i] -= dy * m[j] * mag;
                vz[i] -= dz * m[j] * mag;
                vx[j] += dx * m[i] * mag;
                vy[j] += dy * m[i] * mag;
                vz[j] += dz * m[i] * mag;
            }
        }
        for (int i = 0; i < Bodies; i++) {
            x[i] += dt * vx[i];
            y[i] += dt * vy[i];
            z[i] += dt * vz[i];
        }
    }

    public static int Main(string[] args)
    {
        int steps = args.Length > 0 ? Number(args[0]) : 1000000;
        double[] x = { 0, 4.84143144246472090e+00, 8.34336671824457987e+00, 1.28943695621391310e+01, 1.53796971148509165e+01 };
        double[] y = { 0, -1.16032004402742839e+00, 4.12479856412430479e+00, -1.51111514016986312e+01, -2.59193146099879641e+01 };
        double[] z = { 0, -1.03622044471123109e-01, -4.03523417114321381e-01, -2.23307578892655734e-01, 1.79258772950371181e-01 };
        double[] vx = { 0, 1.66007664274403694e-03, -2.76742510726862411e-03, 2.96460137564761618e-03, 2.68067772490389322e-03 };
        double[] vy = { 0, 7.69901118419740425e-03, 4.99852801234917238e-03, 2.37847173959480950e-03, 1.62824170038242295e-03 };
        double[] vz = { 0, -6.90460016972063023e-05, 2.30417297573763929e-05, -2.96589568540237556e-05, -9.51592254519715870e-05 };
        double[] m = { 1, 9.54791938424326609e-04, 2.85885980666130812e-04, 4.36624404335156298e-05, 5.15138902046611451e-05 };
        for (int i = 0; i < Bodies; i++) {
            vx[i] *= DaysPerYear;
            vy[i] *= DaysPerYear;
            vz[i] *= DaysPerYear;
            m[i] *= SolarMass;
        }
        // The sun takes the system's momentum so that its centre of mass stays put.
        double px = 0, py = 0, pz = 0;
        for (int i = 0; i < Bodies; i++) {
            px += vx[i] * m[i];
            py += vy[i] * m[i];
            pz += vz[i] * m[i];
        }
        vx[0] = -px / SolarMass;
        vy[0] = -py / SolarMass;
        vz[0] = -pz / SolarMass;

        for (int s = 0; s < steps; s++)
            Advance(x, y, z, vx, vy, vz, m, 0.01);
        // The energy is about -0.169: shifted and scaled it gives a positive integer of 12 digits.
        long checksum = (long)((Energy(x, y, z, vx, vy, vz, m) + 1.0) * 1e12);
        Console.WriteLine("checksum " + checksum.ToString());
        return 0;
    }
}
