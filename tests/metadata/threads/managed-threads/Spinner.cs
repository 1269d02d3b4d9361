// Managed code that never reaches an interruption point of its own: only a request delivered
// by a signal can stop it.
namespace ThreadsFixture
{
    public class Spinner
    {
        public static volatile bool Running;
        public static volatile bool Stop;

        public static int Spin()
        {
            int n = 0;
            Running = true;
            while (!Stop)
                n++;
            return n;
        }
    }
}
